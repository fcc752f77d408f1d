// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QApplication;

// Applies the program's dark style sheet, compiled in as a resource, to every widget.
void apply_dark_style(QApplication& app);
