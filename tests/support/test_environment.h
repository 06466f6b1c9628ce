#pragma once

// Everything a test process writes through QSettings and QStandardPaths (preferences, the
// databases, the media folder) goes under one temporary folder that dies with the process,
// never into the real user's home.
void prepareTestEnvironment();
