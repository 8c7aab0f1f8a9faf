// xml_library.h: libxml2, opened with dlopen when Thunar's actions file is first edited.
//
// Only registering or removing the "zelk zip" entries edits that file. Linked normally,
// libxml2 and the ICU it pulls in would be loaded and relocated at every start of both
// programs — most of what zelk-cli's start-up cost beyond the engine's — for a file that
// zelk-cli never touches. The calls go through the pointers below, whose types are the
// library's own declarations. The package still depends on libxml2.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace zelk {

// clang-format off
#define ZELK_LIBXML2_FUNCTIONS(X) \
    X(xmlStrEqual) \
    X(xmlNodeGetContent) \
    X(xmlIsBlankNode) \
    X(xmlUnlinkNode) \
    X(xmlFreeNode) \
    X(xmlAddChild) \
    X(xmlNewText) \
    X(xmlNewNode) \
    X(xmlNewTextChild) \
    X(xmlReadMemory) \
    X(xmlNewDoc) \
    X(xmlFreeDoc) \
    X(xmlDocGetRootElement) \
    X(xmlDocSetRootElement) \
    X(xmlDocDumpMemoryEnc)
// clang-format on

#define ZELK_LIBXML2_POINTER(name) decltype(&::name) name = nullptr;
struct Libxml2 {
    ZELK_LIBXML2_FUNCTIONS(ZELK_LIBXML2_POINTER)
    // What frees the library's own allocations (its variable xmlFree).
    xmlFreeFunc Free = nullptr;
};
#undef ZELK_LIBXML2_POINTER

// The library, opened on the first call; nullptr when it cannot be opened.
const Libxml2 *OpenLibxml2();

}  // namespace zelk
