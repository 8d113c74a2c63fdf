// notesctl, the administrator's tool of the notes runtime.
#include "tools/notesctl/commands.h"

int main(int argc, char** argv) { return notesctl::Main(argc, argv); }
