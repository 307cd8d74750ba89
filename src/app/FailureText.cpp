/*
 * Rethrows the failure so that the handlers, tried in order, can pick its text by type; the
 * pointer must not be null.
 */
#include "app/FailureText.h"

#include "core/Error.h"

namespace kestu {

QString describeFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.description();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace kestu
