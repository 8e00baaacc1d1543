/* Intentionally empty. Built for the build host as a library of the same
   name as the i386 preload: a dynamically linked tool that runs i386 code
   (an emulator, valgrind's launcher) inherits the preload setting, and
   its own loader, searching the library path, skips the i386 file and
   loads this one without a message, so the tool itself stays quiet and
   the setting reaches the i386 program unchanged. */
