/*
 * Passes the process arguments to the start-up function, which never returns.
 */
#include "app/run.hpp"

namespace orvix {

[[noreturn]] void main(int argc, char** argv) { orvix_lib::run::run(argc, argv); }

}  // namespace orvix

int main(int argc, char** argv) { orvix::main(argc, argv); }
