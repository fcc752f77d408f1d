// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// The page's files, built into the program (resources/serve): nothing is
// read from the disk or the network when it runs.
struct PageFile {
    std::string path; // as the browser asks for it: "/", "/page.js"
    std::string content_type;
    std::string content;
};

std::vector<PageFile> page_files();
