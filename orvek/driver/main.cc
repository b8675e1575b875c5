#include "orvek/driver/run.h"
#include "orvek/platform/env.h"

int main(int argc, char** argv) {
  orvek::PosixEnv env;
  return orvek::RunOrvek(env, argc, argv);
}
