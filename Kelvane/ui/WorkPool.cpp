/*
 * Hands out one static pool; concurrent first calls still build just one.
 */
#include "ui/WorkPool.h"

#include <QThreadPool>

namespace ui {

QThreadPool& workPool()
{
    static QThreadPool pool;
    return pool;
}

}  // namespace ui
