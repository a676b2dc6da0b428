/*
 * Maps command names to handlers and runs each accepted call as a task on the pool.
 * `dispatch_command` finds the handler, and the task parses the arguments, runs it and passes one
 * outcome to the reply callback. Handlers are rows of `kCommands`: they list their argument
 * readers, and `read_then` applies these in order before it calls the body with the values.
 * `finish` turns the body's result into JSON text, so success and failure leave by the same path.
 * History saves also draw a ticket before their task is queued, which carries the order of arrival
 * into the pool.
 */
#include "commands/registry.hpp"

#include <array>
#include <optional>
#include <unordered_map>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api/direct.hpp"
#include "commands/args.hpp"
#include "media/download.hpp"
#include "media/ffmpeg.hpp"
#include "media/frames.hpp"
#include "media/open_folder.hpp"
#include "service/auth.hpp"
#include "service/credits.hpp"
#include "service/jobs.hpp"
#include "store/credentials.hpp"
#include "store/history.hpp"
#include "util/json_text.hpp"

namespace orvix_lib::commands {

namespace {

using nlohmann::json;
using commands::Args;

// The answer to one call. `json_text` is finished JSON in both cases: the result when `resolved`
// is true, otherwise the error as a quoted string.
struct Outcome {
    bool resolved;
    std::string json_text;
};

// What a handler may use besides its arguments. It holds references, so it is built inside the
// task and lasts for that one run.
struct Env {
    const AppState& state;
    const Settings& settings;
    std::optional<store::HistorySaveTicket> history_save;  // save_history only: its place in line
};

// Result values as the page receives them.
std::string reply_text(const std::string& text) { return util::json_quote(text); }
// Invalid UTF-8 is replaced, since the default handler would throw and turn a finished command
// into a failed one.
std::string reply_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
template <class Record>
std::string reply_text(const Record& record) {
    // The overload of to_json_text is found through the record's own namespace, so a new result
    // type needs one beside it.
    return to_json_text(record);
}

template <class T>
Outcome finish(const Result<T>& result) {
    if (!result) return {false, util::json_quote(result.error())};
    // A command without a result answers null, so the page gets valid JSON here too.
    if constexpr (std::is_void_v<T>) {
        return {true, "null"};
    } else {
        return {true, reply_text(*result)};
    }
}

// Reads the arguments one after another in table order; the first that fails ends the call before
// the body runs, and later ones are not read.
template <class Body>
Outcome read_then(const Args&, Body&& body) {
    // No readers are left, so the body has its arguments bound and can run.
    return finish(body());
}

// Each step reads one argument, binds it in front of those still to come and recurses with the
// remaining readers, so the body's parameters must stand in the order of the readers. If `clipB`
// is missing from an extract_frames call, `clipA` has been read, the error names `clipB`, and
// `outputDir` and `newFolder` are not looked at.
template <class Body, class Reader, class... Rest>
Outcome read_then(const Args& args, Body&& body, Reader reader, Rest... rest) {
    auto value = reader(args);
    if (!value) return {false, util::json_quote(value.error())};
    // The lambda refers to `value` in this frame, which works because the nested call finishes
    // before the frame ends. The value is moved out, so the body can run only once.
    return read_then(
        args, [&](auto&&... later) { return body(std::move(*value), std::forward<decltype(later)>(later)...); },
        rest...);
}

// This and the following helpers make readers for `read_then`. They keep only a view of the key,
// so the key must outlive the reader; the table passes string literals.
auto str(std::string_view key) {
    return [key](const Args& args) { return args.string(key); };
}
auto opt_str(std::string_view key) {
    return [key](const Args& args) { return args.optional_string(key); };
}
auto opt_bool(std::string_view key) {
    return [key](const Args& args) { return args.optional_bool(key); };
}
auto any(std::string_view key) {
    return [key](const Args& args) { return args.value(key); };
}
template <class Record>
auto record(std::string_view key, Result<Record> (*reader)(const json&)) {
    return [key, reader](const Args& args) { return args.record(key, reader); };
}

// The history commands also keep the page's list of paid jobs not yet brought home.
store::StoredList stored_list(bool pending_jobs) {
    return pending_jobs ? store::StoredList::pending_jobs : store::StoredList::history;
}

using Handler = Outcome (*)(const Env&, const Args&);

// `run` is a plain function pointer, so a handler lambda cannot capture; what it needs comes in
// through Env and Args.
struct Command {
    std::string_view name;
    Handler run;
};

// The size is written out by hand and must match the rows. With too many rows the array does not
// compile; with too few, the rest would be rows with an empty name and a null handler. Row order
// is also the order of `command_names`.
const std::array<Command, 22> kCommands{{
    {"check_ffmpeg_status",
     [](const Env& e, const Args& a) { return read_then(a, [&] { return media::check_ffmpeg_status(e.settings); }); }},
    {"install_ffmpeg",
     [](const Env& e, const Args& a) {
         return read_then(a, [&] { return media::install_ffmpeg(e.state, e.settings); });
     }},
    {"extract_frames",
     [](const Env& e, const Args& a) {
         return read_then(
             a, [&](std::string clip_a, std::string clip_b, std::string dir, bool new_folder) {
                 // Without `newFolder` the flag reads as false, so a call that leaves it out gets
                 // the folder as given.
                 return media::extract_frames(e.settings, clip_a, clip_b, dir,
                                              new_folder ? media::OutputFolder::fresh : media::OutputFolder::as_given);
             },
             str("clipA"), str("clipB"), str("outputDir"), opt_bool("newFolder"));
     }},
    {"download_video",
     [](const Env& e, const Args& a) {
         return read_then(
             a,
             [&](std::string url, std::string path, bool new_file) -> Result<json> {
                 // The answer has two shapes. Without `newFile` it is the bare size; with it, an
                 // object of `path` and `size`, as the path used is returned along with the size.
                 if (!new_file) {
                     auto size = download_video(e.state, url, path);
                     if (!size) return fail(std::move(size.error()));
                     return json(std::move(*size));
                 }
                 auto saved = media::download_video_to_new_file(e.state, url, path);
                 if (!saved) return fail(std::move(saved.error()));
                 return json{{"path", std::move(saved->path)}, {"size", std::move(saved->size)}};
             },
             str("url"), str("outputPath"), opt_bool("newFile"));
     }},
    {"open_folder",
     [](const Env&, const Args& a) {
         return read_then(a, [&](std::string path) { return open_folder(path); }, str("path"));
     }},
    {"save_credentials",
     [](const Env& e, const Args& a) {
         return read_then(
             a,
             [&](auto token, auto fal) {
                 // Either value may be empty, as both keys are optional; the store decides what an
                 // empty one means.
                 return store::save_credentials(e.settings, std::move(token), std::move(fal));
             },
             opt_str("authToken"), opt_str("falKey"));
     }},
    {"load_credentials",
     [](const Env& e, const Args& a) { return read_then(a, [&] { return store::load_credentials(e.settings); }); }},
    {"save_history",
     [](const Env& e, const Args& a) {
         return read_then(
             a, [&](json entries, bool pending_jobs) -> Result<json> {
                 const auto list = stored_list(pending_jobs);
                 // A call that came through `dispatch_command` brings its ticket. The other
                 // overload serves an Env built without one.
                 auto saved = e.history_save ? save_history(e.settings, entries, *e.history_save, list)
                                             : save_history(e.settings, entries, list);
                 if (!saved) return fail(std::move(saved.error()));
                 // The page tells the user where the paid jobs it could not read were kept.
                 if (pending_jobs && saved->kept_as) return json{{"keptAs", *saved->kept_as}};
                 // The same null that a command without a result gives; the body needs a json
                 // return type because of the object above.
                 return json(nullptr);
             },
             any("entries"), opt_bool("pendingJobs"));
     }},
    {"load_history",
     [](const Env& e, const Args& a) {
         return read_then(
             a, [&](bool pending_jobs) { return store::load_history(e.settings, stored_list(pending_jobs)); },
             opt_bool("pendingJobs"));
     }},
    {"server_upload_frame",
     [](const Env& e, const Args& a) {
         return read_then(
             a, [&](std::string token, std::string frame) {
                 return server_upload_frame(e.state, e.settings, token, frame);
             },
             str("authToken"), str("frameBase64"));
     }},
    {"server_generate",
     [](const Env& e, const Args& a) {
         return read_then(
             a, [&](std::string token, api::GenerationRequest request) {
                 // The token is read first, so a call with neither a token nor a valid request is
                 // rejected for the token.
                 return server_generate(e.state, e.settings, token, request);
             },
             str("authToken"), record("request", &api::read_generation_request));
     }},
    {"server_poll",
     [](const Env& e, const Args& a) {
         return read_then(
             a, [&](std::string token, std::string id) { return server_poll(e.state, e.settings, token, id); },
             str("authToken"), str("generationId"));
     }},
    {"server_submit_upscale",
     [](const Env& e, const Args& a) {
         return read_then(
             a, [&](std::string token, std::string video, std::string upscaler, std::string target) {
                 return server_submit_upscale(e.state, e.settings, token, video, upscaler, target);
             },
             str("authToken"), str("videoUrl"), str("upscaler"), str("target"));
     }},
    {"server_poll_upscale",
     [](const Env& e, const Args& a) {
         return read_then(
             a, [&](std::string token, std::string status_url, std::string response_url) {
                 return server_poll_upscale(e.state, e.settings, token, status_url, response_url);
             },
             str("authToken"), str("statusUrl"), str("responseUrl"));
     }},
    {"server_login",
     [](const Env& e, const Args& a) {
         return read_then(a, [&](std::string email) { return server_login(e.state, e.settings, email); },
                          str("email"));
     }},
    {"server_verify",
     [](const Env& e, const Args& a) {
         return read_then(a, [&](std::string token) { return server_verify(e.state, e.settings, token); },
                          str("token"));
     }},
    {"server_get_me",
     [](const Env& e, const Args& a) {
         return read_then(a, [&](std::string token) { return server_get_me(e.state, e.settings, token); },
                          str("authToken"));
     }},
    {"server_get_credits",
     [](const Env& e, const Args& a) {
         return read_then(a, [&](std::string token) { return service::server_get_credits(e.state, e.settings, token); },
                          str("authToken"));
     }},
    {"server_create_checkout",
     [](const Env& e, const Args& a) {
         return read_then(
             a, [&](std::string token, std::string pack) {
                 return service::server_create_checkout(e.state, e.settings, token, pack);
             },
             str("authToken"), str("pack"));
     }},
    {"submit_generation",
     [](const Env& e, const Args& a) {
         return read_then(
             a, [&](api::GenerationRequest request, std::string key) {
                 // The reading order is the reverse of server_generate: a bad request is reported
                 // before a missing `apiKey`.
                 return submit_generation(e.state, e.settings, request, key);
             },
             record("request", &api::read_generation_request), str("apiKey"));
     }},
    {"submit_upscale",
     [](const Env& e, const Args& a) {
         // The key travels inside the request record here, as it does for poll_status, so there is
         // no separate `apiKey` argument.
         return read_then(
             a, [&](api::UpscaleRequest request) { return submit_upscale(e.state, e.settings, request); },
             record("request", &api::read_upscale_request));
     }},
    {"poll_status",
     [](const Env& e, const Args& a) {
         return read_then(
             a, [&](api::PollRequest request) { return poll_status(e.state, e.settings, request); },
             record("request", &api::read_poll_request));
     }},
}};

// Built on first use; the language makes that initialisation thread-safe, and the map is only read
// afterwards. The keys are views of the literals in `kCommands`. If two rows shared a name,
// emplace would keep the first.
const std::unordered_map<std::string_view, Handler>& by_name() {
    static const auto table = [] {
        std::unordered_map<std::string_view, Handler> map;
        for (const auto& command : kCommands) map.emplace(command.name, command.run);
        return map;
    }();
    return table;
}

}  // namespace

// The span points at a static array, so it stays valid after the call.
std::span<const std::string_view> command_names() {
    static const auto names = [] {
        std::array<std::string_view, kCommands.size()> out{};
        for (size_t i = 0; i < kCommands.size(); ++i) out[i] = kCommands[i].name;
        return out;
    }();
    return names;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

// These names repeat rows of `kCommands` as text. A renamed command, or a new one that starts a
// paid job, must be changed here as well, and the compiler will not notice if it is not.
bool starts_paid_job(std::string_view name) {
    return name == "server_generate" || name == "server_submit_upscale" || name == "submit_generation" ||
           name == "submit_upscale";
}

// False means the name is unknown: nothing was queued and `reply` is not called. True means only
// that the task was handed to the pool; the outcome, even for bad arguments, arrives later through
// `reply`, called from inside the task.
bool Dispatcher::dispatch_command(std::string_view name, std::string args_json, Reply reply) const {
    const auto& table = by_name();
    const auto found = table.find(name);
    if (found == table.end()) return false;

    const Handler run = found->second;
    const std::string_view command = found->first;  // lives in the table, unlike `name`
    // A save takes its place in line here, in the order the calls arrive: the tasks that carry
    // them may start in any order, and the list that arrived last must be the one that stays.
    std::optional<store::HistorySaveTicket> history_save;
    if (command == "save_history") history_save = store::arrive_history_save();
    // The task keeps `this`, so the dispatcher must outlive the tasks it queues. Text and callback
    // are moved in, and the lambda is mutable so that they can be moved from or called.
    pool_.spawn([this, run, command, history_save, args_json = std::move(args_json),
                 reply = std::move(reply)]() mutable {
        Outcome outcome;
        // The one place that turns an exception into an answer: a call is never left unanswered.
        try {
            // Text that does not parse counts as an argument value that is not an object.
            const json args = args_json == "{}" ? json::object() : json::parse(args_json, nullptr, false);
            // `Args` refers to the local `args`, so the handler has to finish with it before the
            // block ends; the outcome owns its text and can leave.
            outcome = run(Env{state_, settings_, history_save}, Args(args, command));
        } catch (const std::exception& e) {
            outcome = {false, util::json_quote(fmt::format("command {} failed: {}", command, e.what()))};
        }
        // Outside the try block, so an exception from the callback itself does not lead to a
        // second reply.
        reply(outcome.resolved, std::move(outcome.json_text));
    });
    return true;
}

}  // namespace orvix_lib::commands
