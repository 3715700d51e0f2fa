/*
 * Forwards the process arguments to qelt::QeltMCPMain::main and exits with its result.
 */
#include "server/QeltMCPMain.h"

int main(int argc, char** argv) { return qelt::QeltMCPMain::main(argc, argv); }
