#pragma once
#include <QString>

#include <exception>
#include <string>
#include <utility>

namespace kestu {

// Base of every failure the system raises. Each concrete error type names its cases in an
// enumeration and gives each case one fixed user-facing sentence (`description()`); an optional
// technical detail (a file path, a system message) is kept apart for logs and never holds secrets.
class Error : public std::exception {
public:
    QString description() const { return m_description; }
    QString detail() const { return m_detail; }
    const char* what() const noexcept override { return m_what.c_str(); }

protected:
    Error(QString description, QString detail = {})
        : m_description(std::move(description))
        , m_detail(std::move(detail))
        , m_what(m_detail.isEmpty() ? m_description.toStdString()
                                    : (m_description + QStringLiteral(" (") + m_detail + QLatin1Char(')')).toStdString())
    {
    }

private:
    QString m_description;
    QString m_detail;
    std::string m_what;
};

// The common shape of an error type whose cases are the values of `CodeEnum`: it keeps the case
// (`code()`, the enumeration also reachable as `Self::Code`) and takes its fixed sentence from
// `Self::descriptionFor(code)`. A type declares its enumeration just before itself, derives as
// `class XError : public CodedError<XError, XErrorCode>`, inherits the constructor and supplies
// `static QString descriptionFor(Code)`.
template <class Self, class CodeEnum>
class CodedError : public Error {
public:
    using Code = CodeEnum;

    explicit CodedError(Code code, QString detail = {})
        : Error(Self::descriptionFor(code), std::move(detail))
        , m_code(code)
    {
    }

    Code code() const { return m_code; }

private:
    Code m_code;
};

} // namespace kestu
