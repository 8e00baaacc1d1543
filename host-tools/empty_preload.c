/* Intentionally empty. Built for the host under the name of each i386
   preload library of the table (the call counter, the preload trial's
   library): a dynamically linked tool that runs i386 code (an emulator,
   valgrind's launcher) inherits the preload setting, and its own loader,
   searching the library path, skips the i386 file and loads this one
   without a message, so the tool itself stays quiet and the setting
   reaches the i386 program unchanged. */
