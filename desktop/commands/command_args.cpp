#include "desktop/commands/command_args.hpp"

#include <fmt/format.h>

#include "core/json/parse.hpp"

namespace kst::desktop::commands {

namespace {

Error command_arg_failure(std::string_view command, std::string_view key, std::string_view failure) {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, failure));
}

}  // namespace

Status command_args_decode(std::string_view command, const std::optional<json::Value>& args, const json::Codec& record,
                           void* out, const std::optional<std::string>& args_text) {
  const auto& info = *static_cast<const json::RecordInfo*>(record.info());
  std::optional<std::vector<json::MemberText>> members;
  if (args_text)
    if (auto read = json::object_member_texts(*args_text)) members = std::move(read).value();
  for (const json::FieldInfo& field : info.spec.fields) {
    if (!args)
      return command_arg_failure(
          command, field.key,
          fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                      field.key));
    const json::Value* value = args->find(field.key);
    const bool optional = field.codec->kind == json::CodecKind::kOptional;
    if (!value) {
      if (optional) continue;  // stays empty
      return command_arg_failure(command, field.key,
                                 fmt::format("command {} missing required key {}", command, field.key));
    }
    if (members) {
      int seen = 0;
      for (const auto& m : *members) {
        if (m.key != field.key) continue;
        if (++seen > 1) return command_arg_failure(command, field.key, fmt::format("duplicate field `{}`", field.key));
        if (Status unique = json::refuse_repeated_members(m.value); !unique)
          return command_arg_failure(command, field.key, unique.error().message());
      }
    }
    void* slot = static_cast<unsigned char*>(out) + field.offset;
    Status st = json::decode_value(*value, *field.codec, slot);
    if (!st) return command_arg_failure(command, field.key, st.error().message());
  }
  return {};
}

}  // namespace kst::desktop::commands
