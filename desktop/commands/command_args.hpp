#pragma once
// What a command handler takes before its body runs: the page's arguments, read by key from the
// call's argument object into the command's argument record. Everything else a body uses its
// row captures (its service), so nothing is looked up when a call comes.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"

namespace kst::desktop::commands {

// The argument record of a command that takes no page argument.
struct CommandNoArgs {};
inline json::RecordSpec kst_record(const CommandNoArgs*) { return json::record("CommandNoArgs"); }

// Fills `out`, a default-constructed record of `record`, from the argument object: each field by
// its key (the page's camelCase name), in declaration order. A missing key leaves an optional
// field empty and fails any other; members no field names are ignored; `args` none stands for a
// call that carried raw bytes. The first field that fails gives the error, whose message is the
// plain text the page receives: "invalid args `<key>` for command `<command>`: <failure>".
// Argument records carry no text checks (`checked`): a body checks what it accepts.
// With `args_text`, the text the object was parsed from, a member given twice (at any depth of
// the argument's value) fails for its key with the record reader's "duplicate field `<member>`".
Status command_args_decode(std::string_view command, const std::optional<json::Value>& args, const json::Codec& record,
                           void* out, const std::optional<std::string>& args_text = std::nullopt);

template <class Args>
Result<Args> command_args(std::string_view command, const std::optional<json::Value>& args,
                          const std::optional<std::string>& args_text = std::nullopt) {
  Args out{};
  KST_TRY_STATUS(command_args_decode(command, args, json::codec_of<Args>(), &out, args_text));
  return out;
}

}  // namespace kst::desktop::commands
