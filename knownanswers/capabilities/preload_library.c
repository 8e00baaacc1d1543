/* libcapability-preload.so: the library capability-preload looks for. */
const char capability_preload_marker[] = "preloaded";
