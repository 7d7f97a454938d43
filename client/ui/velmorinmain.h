#pragma once

// The client program: becomes the running client, or hands its deep link to the one that
// runs and ends. Returns the exit code: 0 after a normal quit, a cleanup run or a hand-off,
// -1 when the main window cannot be created.
int velmorinMain(int argc, char *argv[]);
