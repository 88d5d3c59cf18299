// NQL::NQLError: the details an SQL error carries.
//
// A statement that is itself wrong fails with 8309 (semantic) or 8310
// (syntax), and the error carries one of these in its extended-detail table:
// which of the SQL message templates applies, the texts to put into it, and
// the line (1-based) and column (0-based) of the offending token.  It is
// built on the stack and attached with Velmar::Error::Set; readers rebuild it
// from the error (the constructor from an Error) and show it with
// GetFormattedString: "NQL0007/(1:15): The column named ...".
//
// The parser hands tokens to Initialize; until the SQL parser exists,
// Initialize takes the token's line and column directly.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace NQL {

class NQLError : public Velmar::ErrorString {
 public:
  NQLError() = default;
  // A syntax error at a position: message 1, no parameters.
  NQLError(int32_t code, int32_t line, int32_t column);
  // The error's code (its detail index dropped) and the SQL details it
  // carries, when it carries any.
  explicit NQLError(const Velmar::Error& err);

  // Sets the location (a token at line `line`, 0-based `column`; with no
  // token both are 1), copies the parameters up to the first null pointer and
  // formats the message into the base's message text.
  void Initialize(int32_t line, int32_t column, int32_t messageNumber,
                  const std::vector<const Velmar::unistring*>& params);
  // Appends the template of `messageNumber` with the parameters put in.
  void FormatErrorMessage(Velmar::unistring& out, int32_t messageNumber) const;
  // Copies the SQL details `err` carries; false (and nothing changed) when
  // it carries none.
  bool Retrieve(const Velmar::Error& err);
  Velmar::ExtendedError* MakePtr() const override { return new NQLError(*this); }

  // "NQL", the message number in four digits, "/", the location, ": " and
  // the message.
  Velmar::unistring GetFormattedString() const;
  // Appends "(line:column+1)".
  void AppendTokenLocation(Velmar::unistring& text) const;

  std::vector<Velmar::unistring> mParameters;
  int32_t mMessageNumber = 1;
  int32_t mLine = 1;
  int32_t mColumn = 1;
};

}  // namespace NQL
