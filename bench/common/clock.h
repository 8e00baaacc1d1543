// The one clock every benchmark times with: monotonic, so that a change of
// the system's wall clock never shows as a figure.
#pragma once

// Nanoseconds since an arbitrary fixed point.
double now_ns();
