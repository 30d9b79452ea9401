/*
 * Installs the headless script runner before the program starts running.
 */
#include "vantrel/app.h"
#include "vantrel/scripting/headlessRun.h"

int main(int argc, char** argv) {
  vantrel::setScriptRunner(vantrel::scripting::runHeadless);
  return vantrel::runProgram(argc, argv);
}
