// kt5810 serve for the tests, without the command line of the program: serve_child CONFIG DATA LISTEN
// INSECURE ("" for none, INSECURE 0 or 1). Its standard error is the service's log.
#include "serve.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  kt5810station::ServeOptions options;
  options.config = argv[1];
  options.data = argv[2];
  options.listen = argv[3];
  options.insecure = argv[4][0] == '1';
  return kt5810station::serve(options);
}
