/*
 * Chains a temporary repaint after the console's current one and puts the earlier one back on
 * destruction.
 */
#include "platform/console/console.h"

namespace platform {

ScopedRedraw::ScopedRedraw(Console* console, std::function<void()> draw)
    : console_(console), before_(console->redraw()) {
  // The lambda holds its own copy of before_, so the destructor can still restore it.
  console_->set_redraw([before = before_, draw = std::move(draw)] {
    if (before) before();
    draw();
  });
}

ScopedRedraw::~ScopedRedraw() { console_->set_redraw(std::move(before_)); }

}  // namespace platform
