// Plain fields of an image information record and the rules that set them
// from the image type. The head and the loaded bytes are held by the Python
// face (bind_image.cpp), which replaces them whole.
#pragma once

#include "head.hpp"

#include <cstdint>
#include <string>

namespace image {

struct InfoFields {
    int64_t imgid = 0;
    int64_t totalsize = 0;
    int64_t processize = 0;
    int64_t size = 0;
    std::string bodypath;
    std::string headpath;
    int64_t headcfgsrc = 0;
    int64_t dldstate = 0;
    int64_t dlderrval = 0;
    std::string imgtype = "Normal";
    int64_t burnaddr = 0;
    int64_t loadimgflag = 0;
    int64_t genimghdflag = 0;

    // Identifier for a type; any other type leaves imgid as it is.
    void update_id(const std::string& type) {
        if (type == "agentboot" || type == "bootloader") {
            imgid = OBMIDENTIFIER;
        } else if (type == "system") {
            imgid = DKBIDENTIFIER;
        } else if (type.size() > 8 && type.compare(0, 8, "flexfile") == 0) {
            imgid = FLEXIDENTIFIER;
        }
    }

    void reset_dld() {
        totalsize = 0;
        processize = 0;
        size = 0;
        dldstate = 0;
        dlderrval = 0;
    }
};

}  // namespace image
