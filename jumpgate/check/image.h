// The static rules of the library image, read from the ELF file itself:
// identity, dynamic section, exports, section alignment and the placement
// of every stub and its no-operation fill.
#pragma once

void check_image(const char* path);
