#pragma once

// A value or the error that took its place.
//
// Telemox reports failures as values: nothing it exports throws. This is the
// small subset of C++23's std::expected that the library needs; callers test
// the result before they read the value or the error.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace telemox {

template <class E> struct Unexpected {
    E error;
};

template <class E> Unexpected<std::decay_t<E>> unexpected(E&& error)
{
    return Unexpected<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E> class Expected {
    static_assert(!std::is_same_v<std::decay_t<T>, std::decay_t<E>>, "the value and the error need distinct types");

public:
    Expected(const T& value)
        : storage_(std::in_place_index<0>, value)
    {}
    Expected(T&& value)
        : storage_(std::in_place_index<0>, std::move(value))
    {}
    template <class G>
    Expected(Unexpected<G> failure)
        : storage_(std::in_place_index<1>, std::move(failure.error))
    {}

    bool has_value() const noexcept { return storage_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // Preconditions: has_value() for the value, !has_value() for the error.
    T& value() & noexcept
    {
        assert(has_value());
        return *std::get_if<0>(&storage_);
    }
    const T& value() const& noexcept
    {
        assert(has_value());
        return *std::get_if<0>(&storage_);
    }
    T&& value() && noexcept
    {
        assert(has_value());
        return std::move(*std::get_if<0>(&storage_));
    }
    E& error() & noexcept
    {
        assert(!has_value());
        return *std::get_if<1>(&storage_);
    }
    const E& error() const& noexcept
    {
        assert(!has_value());
        return *std::get_if<1>(&storage_);
    }

    T& operator*() & noexcept { return value(); }
    const T& operator*() const& noexcept { return value(); }
    T* operator->() noexcept { return &value(); }
    const T* operator->() const noexcept { return &value(); }

private:
    std::variant<T, E> storage_;
};

}  // namespace telemox
