// file_manager_entries.cpp: the "zelk zip" entries of the file managers.
#include "configuration/file_manager_entries.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "configuration/atomic_file.h"
#include "settings/own_files.h"
#include "settings/xdg_folders.h"

namespace zelk {
namespace {

// Every file zelk writes carries this line; it is how "remove" knows its own files.
constexpr const char *kMarker = "# Written by zelk for its \"zelk zip\" entry; zelk's configuration removes it.";
constexpr const char *kThunarId = "zelk-zip";
constexpr const char *kComment = "Test or extract the zip archives of this folder with zelk";
// The installed program's icon, from the theme (a build falls back to the theme's own).
constexpr const char *kIcon = "org.zelk.zelk";

// Opened as the program's own files are: a FIFO under an entry's name must not hang a Save.
std::optional<std::string> ReadText(const std::string &path) {
    std::string text, why;
    if (!ReadOwnFile(path, text, why)) return std::nullopt;
    return text;
}

bool Exists(const std::string &path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsOurs(const std::string &path) {
    std::optional<std::string> text = ReadText(path);
    return text && text->find(kMarker) != std::string::npos;
}

// Writes one entry file of our own; a file of that name that is not ours stays.
bool WriteEntry(const std::string &path, const std::string &text, mode_t mode) {
    if (Exists(path) && !IsOurs(path)) return false;
    if (!MakeFolders(path.substr(0, path.rfind('/')), 0755)) return false;
    return WriteFileAtomically(path, text, mode);
}

void RemoveEntry(const std::string &path) {
    if (IsOurs(path)) ::unlink(path.c_str());
}

// A value of a key file: backslashes and line breaks escaped, as the format wants.
std::string KeyFileValue(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

std::string DesktopEntry(const std::string &program) {
    return "[Desktop Entry]\n" + std::string(kMarker) +
           "\n"
           "Type=Application\n"
           "Name=zelk zip\n"
           "GenericName=Zip set tester\n"
           "Comment=" +
           kComment +
           "\n"
           "TryExec=" +
           KeyFileValue(program) +
           "\n"
           "Exec=" +
           DesktopExecArgument(program) +
           " %f\n"
           "Icon=" +
           kIcon +
           "\n"
           "Terminal=false\n"
           // Offered in "Open with" on a folder, never as a second launcher in the menu.
           "NoDisplay=true\n"
           "MimeType=inode/directory;\n"
           "Categories=Utility;Archiving;\n";
}

std::string KdeServiceMenu(const std::string &program) {
    return "[Desktop Entry]\n" + std::string(kMarker) +
           "\n"
           "Type=Service\n"
           "TryExec=" +
           KeyFileValue(program) +
           "\n"
           "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
           "MimeType=inode/directory;\n"
           "Actions=zelkZip;\n"
           "X-KDE-Priority=TopLevel\n"
           "\n"
           "[Desktop Action zelkZip]\n"
           "Name=zelk zip\n"
           "Icon=" +
           kIcon +
           "\n"
           "Exec=" +
           DesktopExecArgument(program) + " %f\n";
}

// Nemo puts the path in the place of %F as it is (its double quotes escaped), then
// splits the line as a shell would: without Quote=double a folder with blanks in its name
// would arrive as several arguments. It expands the line from its start up to the first
// '%' that begins none of its codes, and has no way to write a '%' itself: a program whose
// path holds one is named by the link that the desktop entries use.
std::string NemoAction(const std::string &program) {
    return "[Nemo Action]\n" + std::string(kMarker) +
           "\n"
           "Name=zelk zip\n"
           "Comment=" +
           kComment +
           "\n"
           "Exec=" +
           KeyFileValue(ShellQuote(program)) +
           " %F\n"
           "Quote=double\n"
           // Nemo shows the action only while the program is there.
           "Dependencies=" +
           KeyFileValue(program) +
           ";\n"
           "Icon-Name=" +
           kIcon +
           "\n"
           "Selection=s\n"
           "Extensions=dir;\n";
}

// Nautilus runs a script with the selected items as its arguments, in the folder shown;
// from the folder's background it passes none, and the folder shown is meant. Its menu
// has no field that hides an entry whose program has gone: the script then does nothing.
std::string NautilusScript(const std::string &program) {
    return "#!/bin/sh\n" + std::string(kMarker) +
           "\n"
           "[ -x " +
           ShellQuote(program) +
           " ] || exit 0\n"
           "[ \"$#\" -gt 0 ] || set -- \"$PWD\"\n"
           "for folder in \"$@\"; do\n"
           "    case $folder in /*) ;; *) folder=$PWD/$folder ;; esac\n"
           "    " +
           ShellQuote(program) +
           " \"$folder\" &\n"
           "done\n";
}

// Thunar, like Nemo, quotes the path it puts in the place of %f; "%%" is a '%'. Its
// actions have no field that hides one whose program has gone, so the command checks
// first and does nothing then.
std::string ThunarCommand(const std::string &program) {
    std::string command = "sh -c '[ -x \"$0\" ] || exit 0; exec \"$0\" \"$1\"' ";
    for (char c : ShellQuote(program)) {
        command += c;
        if (c == '%') command += '%';
    }
    return command + " %f";
}

xmlNode *ChildNamed(xmlNode *parent, const char *name) {
    for (xmlNode *child = parent->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, BAD_CAST name)) return child;
    }
    return nullptr;
}

bool IsOurAction(xmlNode *action) {
    xmlNode *id = ChildNamed(action, "unique-id");
    if (!id) return false;
    xmlChar *text = xmlNodeGetContent(id);
    bool ours = text && xmlStrEqual(text, BAD_CAST kThunarId);
    xmlFree(text);
    return ours;
}

// Removes our actions from the document; true when there was one.
bool RemoveOurActions(xmlNode *actions) {
    bool removed = false;
    for (xmlNode *child = actions->children; child;) {
        xmlNode *next = child->next;
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, BAD_CAST "action") && IsOurAction(child)) {
            // The line break that followed it goes too, so that the file keeps its shape.
            if (next && next->type == XML_TEXT_NODE && xmlIsBlankNode(next)) {
                xmlNode *after = next->next;
                xmlUnlinkNode(next);
                xmlFreeNode(next);
                next = after;
            }
            xmlUnlinkNode(child);
            xmlFreeNode(child);
            removed = true;
        }
        child = next;
    }
    return removed;
}

void AddAction(xmlNode *actions, const std::string &program) {
    if (!actions->last || actions->last->type != XML_TEXT_NODE) xmlAddChild(actions, xmlNewText(BAD_CAST "\n"));
    xmlNode *action = xmlNewNode(nullptr, BAD_CAST "action");
    auto field = [&](const char *name, const std::string &value) {
        xmlAddChild(action, xmlNewText(BAD_CAST "\n\t"));
        // xmlNewTextChild escapes &, < and > in the value.
        xmlNewTextChild(action, nullptr, BAD_CAST name, value.empty() ? nullptr : BAD_CAST value.c_str());
    };
    field("icon", kIcon);
    field("name", "zelk zip");
    field("submenu", "");
    field("unique-id", kThunarId);
    field("command", ThunarCommand(program));
    field("description", kComment);
    field("range", "");
    field("patterns", "*");
    field("directories", "");
    xmlAddChild(action, xmlNewText(BAD_CAST "\n"));
    xmlAddChild(actions, action);
    xmlAddChild(actions, xmlNewText(BAD_CAST "\n"));
}

using XmlDocument = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// The user's actions, or nothing when their file is there but cannot be read as XML.
std::optional<XmlDocument> LoadThunarActions(const std::string &path, bool fall_back_to_system) {
    std::vector<std::string> candidates = {path};
    if (fall_back_to_system) {
        for (const std::string &dir : XdgConfigDirs()) candidates.push_back(dir + "/Thunar/uca.xml");
    }
    for (const std::string &candidate : candidates) {
        std::optional<std::string> text = ReadText(candidate);
        if (!text) continue;
        XmlDocument doc(xmlReadMemory(text->data(), static_cast<int>(text->size()), candidate.c_str(), nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                        xmlFreeDoc);
        xmlNode *root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
        if (!root || !xmlStrEqual(root->name, BAD_CAST "actions")) {
            if (candidate == path) return std::nullopt;  // the user's own file: left alone
            continue;
        }
        return doc;
    }
    XmlDocument doc(xmlNewDoc(BAD_CAST "1.0"), xmlFreeDoc);
    xmlDocSetRootElement(doc.get(), xmlNewNode(nullptr, BAD_CAST "actions"));
    return doc;
}

bool SaveThunarActions(xmlDoc *doc, const std::string &path) {
    xmlChar *bytes = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &bytes, &size, "UTF-8");
    if (!bytes) return false;
    std::string text(reinterpret_cast<const char *>(bytes), static_cast<size_t>(size));
    xmlFree(bytes);
    // The user's file may be a link into a folder of dotfiles: the new text goes where
    // it points, and the link stays.
    std::string target = path;
    if (char *resolved = ::realpath(path.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    struct stat info {};
    mode_t mode = ::stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
    return MakeFolders(target.substr(0, target.rfind('/')), 0755) && WriteFileAtomically(target, text, mode);
}

// GLib and KDE look up the program that an Exec line names first as it is written, before
// they expand its field codes, so a '%' in its path (written "%%") names a program that is
// not there; Nemo cannot write a '%' at all. Such a program is reached through a link of a
// plain name in the user's data folder, which those entries name instead.
std::string ProgramLink() { return XdgDataHome() + "/zelk/zelk-program"; }

void RemoveProgramLink() {
    struct stat info {};
    if (::lstat(ProgramLink().c_str(), &info) == 0 && S_ISLNK(info.st_mode)) ::unlink(ProgramLink().c_str());
}

// The program as the desktop entries and the Nemo action name it: itself, or the link.
std::string DesktopProgram(const std::string &program) {
    RemoveProgramLink();
    if (program.find('%') == std::string::npos) return program;
    const std::string link = ProgramLink();
    if (link.find('%') != std::string::npos || !MakeFolders(link.substr(0, link.rfind('/')), 0755) ||
        ::symlink(program.c_str(), link.c_str()) != 0)
        return program;
    return link;
}

}  // namespace

std::string DesktopExecArgument(const std::string &argument) {
    // Quoted as an Exec argument (", `, $ and \ take a backslash; % is doubled, else it
    // would be a field code), then escaped as a string value of the file: each backslash
    // doubled again.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return KeyFileValue(quoted);
}

std::string ShellQuote(const std::string &argument) {
    std::string out = "'";
    for (char c : argument) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

FileManagerEntryFiles FileManagerEntryLocations() {
    const std::string data = XdgDataHome();
    return {data + "/applications/zelk-zip.desktop", data + "/kio/servicemenus/zelk-zip.desktop",
            data + "/nemo/actions/zelk-zip.nemo_action", data + "/nautilus/scripts/zelk zip",
            XdgConfigHome() + "/Thunar/uca.xml"};
}

bool InstallFileManagerEntries(const std::string &program) {
    FileManagerEntryFiles files = FileManagerEntryLocations();
    const std::string named = DesktopProgram(program);
    bool ok = WriteEntry(files.desktop_entry, DesktopEntry(named), 0644);
    // KDE runs a service menu only when it may be executed.
    ok = WriteEntry(files.kde_service_menu, KdeServiceMenu(named), 0755) && ok;
    ok = WriteEntry(files.nemo_action, NemoAction(named), 0644) && ok;
    ok = WriteEntry(files.nautilus_script, NautilusScript(program), 0755) && ok;

    std::optional<XmlDocument> doc = LoadThunarActions(files.thunar_actions, true);
    if (!doc) return false;
    xmlNode *actions = xmlDocGetRootElement(doc->get());
    RemoveOurActions(actions);
    AddAction(actions, program);
    return SaveThunarActions(doc->get(), files.thunar_actions) && ok;
}

void RemoveFileManagerEntries() {
    FileManagerEntryFiles files = FileManagerEntryLocations();
    RemoveEntry(files.desktop_entry);
    RemoveEntry(files.kde_service_menu);
    RemoveEntry(files.nemo_action);
    RemoveEntry(files.nautilus_script);
    RemoveProgramLink();
    if (!Exists(files.thunar_actions)) return;
    std::optional<XmlDocument> doc = LoadThunarActions(files.thunar_actions, false);
    if (!doc) return;
    if (RemoveOurActions(xmlDocGetRootElement(doc->get()))) SaveThunarActions(doc->get(), files.thunar_actions);
}

}  // namespace zelk
