// Data-model file kinds by extension.
#include "datamodel/file_kind.h"

#include <array>
#include <utility>

namespace dataModel {

namespace {

constexpr std::array<std::pair<std::string_view, FileKind>, 6> extensions{{
    {"json", FileKind::json},
    {"lson", FileKind::lson},
    {"cson", FileKind::cson},
    {"pbdm", FileKind::pbdm},
    {"lbdm", FileKind::lbdm},
    {"cbdm", FileKind::cbdm},
}};

}  // namespace

std::optional<FileKind> fileKindOf(std::string_view path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = leaf.find_last_of('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const std::string_view extension = leaf.substr(dot + 1);
    for (const auto& [text, kind] : extensions) {
        if (extension == text)
            return kind;
    }
    return std::nullopt;
}

bool isReadable(FileKind kind)
{
    return kind == FileKind::json || kind == FileKind::lson;
}

}  // namespace dataModel
