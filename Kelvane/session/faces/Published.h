#pragma once

// The one rule of every published value, in the faces' state and in the
// model: a new value is stored and its change signal emitted only when it
// really differs, and only after it is stored.

#include <QObject>

#include <utility>

namespace faces {

template <typename Owner, typename Value, typename New>
void publish(Owner& owner, Value& member, New&& value, void (Owner::*changed)())
{
    if (member == value) {
        return;
    }
    member = std::forward<New>(value);
    emit(owner.*changed)();
}

}  // namespace faces
