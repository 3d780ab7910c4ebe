// What the tray panel's page reports of itself after measuring (`tray_panel_layout`): the size it needs,
// where it sits against the placement's anchor point, its cards' rectangles and its theme. Lengths are
// logical pixels, before the display's scale factor. Only read, never written to the UI.
#pragma once

#include "model/record.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vellmar::model {

struct CardRect {
  double x_ = 0;
  double y_ = 0;
  double width_ = 0;
  double height_ = 0;

  bool operator==(const CardRect&) const = default;
};
VELLMAR_RECORD(CardRect);

struct PanelLayout {
  std::uint64_t seq_ = 0;  // the placement this layout was measured for
  double width_ = 0;
  double height_ = 0;
  double offset_x_ = 0;  // the window's left edge lies this far left of the anchor point
  double offset_y_ = 0;  // the window's top edge lies this far below the anchor point
  std::vector<CardRect> cards_;  // in the page's coordinates
  std::optional<bool> dark_;     // none: the system's theme

  bool operator==(const PanelLayout&) const = default;
};
VELLMAR_RECORD(PanelLayout);

}  // namespace vellmar::model
