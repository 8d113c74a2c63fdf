// quillmar-report, the adoption of release levels over the runs of quillmar -f.
#include "tools/quillmar-report/commands.h"

int main(int argc, char** argv) { return quillmar_report::Main(argc, argv); }
