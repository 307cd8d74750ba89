#pragma once
#include <QString>

#include <exception>

namespace kestu {

// The sentence a caught failure is shown and logged with: an Error's own description, else the
// exception's text, else "Unknown error".
QString describeFailure(const std::exception_ptr& failure);

} // namespace kestu
