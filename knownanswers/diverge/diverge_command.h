// `known-answers diverge`: one row of the table (or any command) run in
// lockstep natively (the reference) and under a tool (the subject), to the
// first instruction where they part.
#pragma once


// `args`: the subcommand's own arguments. Exit status 0 when nothing
// diverged, 1 when something did, 2 when it could not run.
int diverge_command(int count, char** args);

// True when this build has diverge (it needs the disassembler).
bool diverge_available();
