#pragma once

class QScrollArea;

namespace vornax {

// On a page that scrolls as a whole, every combo box and spin box of the page takes the mouse
// wheel only while it has the focus (a click or Tab puts it there); otherwise the wheel scrolls
// the page, so scrolling down past a field never changes its value. The wheel no longer gives
// them the focus either. Boxes the page holds when this is called are guarded.
void guard_wheel(QScrollArea* area);

}  // namespace vornax
