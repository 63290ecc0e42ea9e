/*
 * Feeds errors made by the JSON, crypto and core layers, plus one of plain text, through
 * to_core_error. The result is read back with as_core_error and must have the expected code and
 * message. Contexts added beforehand must still be attached in the same order.
 */
#include "core/error/core_error_of.hpp"

#include <gtest/gtest.h>

#include "core/crypto/crypto_error.hpp"
#include "core/json/error.hpp"

namespace kst {
namespace {

TEST(CoreErrorOf, TranslatesLowerLayerFailuresKeepingContexts) {
  // A position of 0, 0 leaves out the "at line ... column ..." part. An error that already holds a
  // CoreError keeps its code, and plain text falls back to an I/O error.
  const struct {
    Error in;
    CoreErrorCode code;
    std::string_view message;
  } cases[] = {
      {json::decode_error({"missing field `mac`", 1, 13}), CoreErrorCode::Json,
       "json error: missing field `mac` at line 1 column 13"},
      {json::decode_error({"invalid type", 0, 0}), CoreErrorCode::Json, "json error: invalid type"},
      {crypto::crypto_error(crypto::CryptoFailure::Decrypt), CoreErrorCode::Decrypt,
       "decryption failed (wrong key or tampered data)"},
      {crypto::crypto_error(crypto::CryptoFailure::Random, "getrandom failed"), CoreErrorCode::Random,
       "could not get randomness: getrandom failed"},
      {crypto::crypto_error(crypto::CryptoFailure::MalformedKey, "short"), CoreErrorCode::MalformedKey,
       "malformed key: short"},
      {core_error(CoreError::plain(CoreErrorCode::NoVault)), CoreErrorCode::NoVault,
       "no vault exists at this backend yet -- create a new vault or join one"},
      {Error("disk on fire"), CoreErrorCode::Io, "io error: disk on fire"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // context() changes the error in place, so a copy is used and `c.in` stays bare for the
    // core_error_of check below.
    Error in = c.in;
    in.context("inner").context("outer");
    const Error out = to_core_error(in);
    const CoreError* ce = as_core_error(out);
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(ce->code, c.code);
    EXPECT_EQ(out.message(), c.message);
    // Outermost first: the context added last leads the list.
    EXPECT_EQ(out.contexts(), (std::vector<std::string>{"outer", "inner"}));
    // The translated message is also what every CoreError of that value prints.
    EXPECT_EQ(core_error_fmt(core_error_of(c.in)), c.message);
  }
}

}  // namespace
}  // namespace kst
