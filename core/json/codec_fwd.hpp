#pragma once
// What a record's header needs to declare its JSON form, without the codec machinery: the
// description types named (defined in core/json/codec.hpp), the codec kinds, and the table
// template a header such as core/json/path.hpp specialises. A record header declares
//   json::RecordSpec kst_record(const T*);   json::EnumSpec kst_enum(const E*);
//   json::UnionSpec kst_union(const U*);     json::CustomSpec<T> kst_custom(const T*);
// and its .cpp, which describes the record, includes core/json/codec.hpp; so do the files that read
// or write records (through core/json/record.hpp). An edit of the machinery then recompiles
// only those.

#include <cstdint>

namespace kst::json {

enum class CodecKind : std::uint8_t {
  kString,
  kBool,
  kU8,
  kU16,
  kU32,
  kU64,
  kUsize,  // a machine word (std::size_t, the range of kU64 here), named "usize" in texts: FieldDesc::machine_word
  kI8,
  kI16,
  kI32,
  kI64,
  kF32,
  kF64,
  kPath,   // std::filesystem::path (include core/json/path.hpp)
  kValue,  // a raw kst::json::Value
  kOptional,
  kSeq,         // std::vector<T>
  kFixedArray,  // std::array<T, N>
  kTuple,       // std::pair, std::tuple
  kMap,         // std::map<std::string, T>, OrderedMap<T>
  kRecord,
  kEnum,
  kUnion,
  kCustom,  // read from and written as a parsed Value by the type's own functions
};

struct Codec;
struct RecordSpec;
struct EnumSpec;
struct UnionSpec;
template <class T>
struct CustomSpec;
class Value;

// Specialised for every type that has a JSON form (core/json/codec.hpp).
template <class T, class Enable = void>
struct CodecFor;

}  // namespace kst::json
