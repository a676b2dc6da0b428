#include "shell/front_end_assets.hpp"

namespace orvix_lib::shell {

// Until the page is built into the program, the table is empty: the shell then has nothing to
// serve, and the build of the page replaces this file with its generated table.
FrontEndAssets FrontEndAssets::embedded() { return FrontEndAssets({}, {}); }

}  // namespace orvix_lib::shell
