#include "model/tray_panel.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(CardRect, "CardRect",
                   field<&CardRect::x_>("x"),
                   field<&CardRect::y_>("y"),
                   field<&CardRect::width_>("width"),
                   field<&CardRect::height_>("height"))

// The array form gives all seven values, "dark" as null when absent.
VELLMAR_RECORD_DEF(PanelLayout, "PanelLayout",
                   field<&PanelLayout::seq_>("seq"),
                   field<&PanelLayout::width_>("width"),
                   field<&PanelLayout::height_>("height"),
                   field<&PanelLayout::offset_x_>("offsetX"),
                   field<&PanelLayout::offset_y_>("offsetY"),
                   field<&PanelLayout::cards_>("cards"),
                   field<&PanelLayout::dark_>("dark"))

}  // namespace vellmar::model
