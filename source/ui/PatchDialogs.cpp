/*
 * Defines choosePatch with an empty body, so calling it does nothing.
 */
#include "KorvaneEditor.h"

void KorvaneEditor::choosePatch(bool) {}
