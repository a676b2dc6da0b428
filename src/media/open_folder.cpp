#include "media/open_folder.hpp"

namespace orvix_lib {

Result<void> open_folder(const std::string&) { return fail("open_folder is not available in this build yet"); }

}  // namespace orvix_lib
