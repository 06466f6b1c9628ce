#pragma once

#include <QWidget>
#include <functional>

// Runs `callback` each time `widget` is shown again after its first showing: a page built once
// and kept in the shell's stack, or a tab brought back to the front. Lists another page may
// have changed meanwhile (a session saved, a person edited) are fetched afresh from here; the
// first showing is left out, the page's own first load being under way then.
void whenShownAgain(QWidget* widget, std::function<void()> callback);
