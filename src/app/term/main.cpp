/*
 * Console entry point that returns RunVersao's result as the exit code.
 */
#include "app/program.h"

int main() {
  return versao::RunVersao();
}
