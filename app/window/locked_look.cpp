/*
 * Starts from the application's palette, not the field's own, so that unlocking drops the earlier
 * override; the Disabled colours stay untouched.
 */
#include "app/window/locked_look.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace quillet::app {

void ShowLockedLook(QWidget* field, bool locked) {
  QPalette palette = QApplication::palette(field);
  if (locked) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
      palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Window));
  }
  field->setPalette(palette);
}

}  // namespace quillet::app
