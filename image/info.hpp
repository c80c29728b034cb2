// Plain fields of an image information record and the rules that set them
// from the image type. The head is held beside them (headgen.hpp), the loaded
// bytes by the host; both are replaced whole.
#pragma once

#include "image/head.hpp"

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

    // Type and paths of a configured image; a head path makes the head file
    // the head's source.
    void init(const std::string& type, const std::string& head, const std::string& body) {
        imgtype = type;
        headpath = head;
        bodypath = body;
        headcfgsrc = headpath.empty() ? 0 : 1;
        update_id(type);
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
