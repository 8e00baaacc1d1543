/*
 * Fills in a case's output folder, giving environment values a path without ':' by way of a
 * symbolic link. The links are remembered per folder and shared by all cases under one mutex. Call
 * remove_out_dir_links() once no case uses them any more.
 */
#include "out_dir_links.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "scratch_folder.h"

namespace {

std::mutex links_lock;
std::map<std::string, std::string> links;  // folder -> its link
std::vector<std::string> link_folders;     // the temporary folders holding them

std::string colon_free(const std::string& folder) {
  if (folder.find(':') == std::string::npos) return folder;
  // Held through the making of the link, so two threads asking for one folder get one link.
  std::lock_guard<std::mutex> hold(links_lock);
  if (auto known = links.find(folder); known != links.end()) return known->second;
  std::string base = temporary_base();
  // A base with a ':' would bring back what the link is there to avoid.
  if (base.find(':') != std::string::npos) base = "/tmp";
  const std::string holder = make_fresh_folder(base, "known-answers");
  if (holder.empty()) return folder;
  const std::string link = holder + "/out";
  if (symlink(folder.c_str(), link.c_str()) != 0) {
    // The failure is not remembered, so the next call for this folder tries again.
    rmdir(holder.c_str());
    return folder;
  }
  link_folders.push_back(holder);
  return links[folder] = link;
}

}  // namespace

void place_out_dir(known_answer_case& c, const std::string& out_dir) {
  const bool in_env = std::any_of(c.env.begin(), c.env.end(), [](const std::string& assignment) {
    return assignment.find("@OUT@") != std::string::npos;
  });
  expand_out_dir(c, out_dir, in_env ? colon_free(out_dir) : out_dir);
}

void remove_out_dir_links() {
  std::lock_guard<std::mutex> hold(links_lock);
  for (const auto& holder : link_folders) {
    // unlink removes the link and not the folder it points to; rmdir needs the holder empty, so it
    // comes second.
    unlink((holder + "/out").c_str());
    rmdir(holder.c_str());
  }
  link_folders.clear();
  links.clear();
}
