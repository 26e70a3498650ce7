#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <variant>

template <typename E> const E& no_error()
{
    static const E none{};
    return none;
}

// Why something did not work, on its way into a Result: `return Failure(QStringLiteral("..."));`.
template <typename E = QString> class Failure {
public:
    explicit Failure(E error) : error_(std::move(error)) {}
    E& error() & { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

// A value, or a sentence (E) saying why there is none. The interface is std::expected's, so the code
// reads the same as with it (only error() of a value is an empty E rather than undefined); C++23's <expected>
// is not an option here, because Debian 12's clang 14, which the fuzzing and clang-tidy runs use, cannot
// compile libstdc++ 12's header.
template <typename T, typename E = QString> class [[nodiscard]] Result {
public:
    Result(const T& value) : state_(std::in_place_index<0>, value) {}
    Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <typename G>
    Result(Failure<G> failure) : state_(std::in_place_index<1>, std::move(failure).error())
    {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    const T& value() const& { return std::get<0>(state_); }
    T& value() & { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    // Empty for a value, so that a message may name the reason before the outcome is checked.
    const E& error() const { return has_value() ? no_error<E>() : std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};

// Done, or why not.
template <typename E> class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <typename G> Result(Failure<G> failure) : error_(std::move(failure).error()) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    // Empty when done.
    const E& error() const { return error_ ? *error_ : no_error<E>(); }

private:
    std::optional<E> error_;
};
