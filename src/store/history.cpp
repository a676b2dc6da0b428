#include "store/history.hpp"

#include <nlohmann/json.hpp>

namespace orvix_lib {

Result<void> save_history(const Settings&, const nlohmann::json&) {
    return fail("save_history is not available in this build yet");
}

Result<nlohmann::json> load_history(const Settings&) {
    return fail("load_history is not available in this build yet");
}

}  // namespace orvix_lib
