#pragma once

class QWidget;

// Handles what the window has posted (layouts, polishing, zero-length timers that start an
// animation, deferred deletions), then runs the loop until no animation of the window's widgets
// or of its charts' items is running: the picture is the one the animations end on. Animations
// that loop for ever are not waited for. False after timeoutMs.
bool waitForAnimations(QWidget* window, int timeoutMs = 5000);
