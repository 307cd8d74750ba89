#pragma once
#include "core/Error.h"

namespace kestu {

// The cases of DecodeError (also DecodeError::Code).
enum class DecodeErrorCode {
    notJson,
    wrongType,
    missingKey,
    invalidUuid,
    invalidDate,
    unknownValue,
    tooDeep,
};

// A stored record that could not be read: the JSON is malformed or nested too deeply, a
// required key is missing or of the wrong type, or a value is outside what the record accepts.
// The detail names the key. `tooDeep` is also what refuses to write a value that could not be
// read back.
class DecodeError : public CodedError<DecodeError, DecodeErrorCode> {
public:
    using CodedError::CodedError;

    static QString descriptionFor(Code code)
    {
        switch (code) {
        case Code::notJson: return QStringLiteral("The stored data is not valid JSON.");
        case Code::wrongType: return QStringLiteral("A stored value has the wrong type.");
        case Code::missingKey: return QStringLiteral("A required stored value is missing.");
        case Code::invalidUuid: return QStringLiteral("A stored identifier is not valid.");
        case Code::invalidDate: return QStringLiteral("A stored date is not valid.");
        case Code::unknownValue: return QStringLiteral("A stored value is not one of the known choices.");
        case Code::tooDeep: return QStringLiteral("The stored data is nested too deeply.");
        }
        return {};
    }
};

} // namespace kestu
