#pragma once

#include <string>
#include <string_view>

#include "result.hpp"

namespace orvix_lib::shell {

// One call from the page: {"cmd": name, "args": value}.
struct BridgeCall {
    std::string name;
    std::string args_json;  // the argument value's JSON text; "{}" when it is absent or null

    bool operator==(const BridgeCall&) const = default;
};

// Reads the JSON text of the page's message, as its JavaScript engine writes it. Only the top level
// is read here: the argument value is handed on as it came, unchecked, and read by whoever runs
// the command. Other members are ignored; of a member given twice the last counts.
Result<BridgeCall> read_bridge_call(std::string_view json_text);

}  // namespace orvix_lib::shell
