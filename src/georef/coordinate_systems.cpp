#include "georef/coordinate_systems.hpp"

#include <proj.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

namespace zavrin::gnss {

struct ProjHandles {
    PJ_CONTEXT* context = nullptr;
    PJ* transformation = nullptr;
    // The context's last logged error: PROJ gives the reason of many failures only there.
    std::string logged_error;

    ProjHandles() = default;
    ProjHandles(const ProjHandles&) = delete;
    ProjHandles& operator=(const ProjHandles&) = delete;
    ~ProjHandles() {
        if (transformation != nullptr) proj_destroy(transformation);
        if (context != nullptr) proj_context_destroy(context);
    }
};

namespace {

std::mutex& data_dir_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& data_dir() {
    static std::string folder;
    return folder;
}

void keep_logged_error(void* handles, int level, const char* message) {
    if (level == PJ_LOG_ERROR && message != nullptr)
        static_cast<ProjHandles*>(handles)->logged_error = message;
}

// PROJ's log line in the operator's words where PROJ's own are terse.
std::string readable_logged_error(std::string_view message) {
    constexpr std::string_view creation = "proj_create: ";
    if (message.substr(0, creation.size()) == creation) message.remove_prefix(creation.size());
    if (message == "crs not found") return "PROJ's database has no coordinate system with this code";
    if (message == "unrecognized format / unknown name")
        return "PROJ reads it as neither an authority code, a WKT text nor a PROJ string";
    return std::string(message);
}

// The logged reason first: for many failures PROJ's error code is a generic one.
std::string proj_error_text(const ProjHandles& handles) {
    if (!handles.logged_error.empty()) return readable_logged_error(handles.logged_error);
    const int code = proj_context_errno(handles.context);
    const char* text = code != 0 ? proj_context_errno_string(handles.context, code) : nullptr;
    return text != nullptr && *text != '\0' ? std::string(text) : std::string("unknown PROJ error");
}

// A PROJ string names an operation unless it says it is a coordinate system.
bool is_proj_string(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    return first != std::string_view::npos && (text[first] == '+' || text.substr(first, 5) == "proj=");
}

// Texts PROJ reads by their form; anything else it looks up as a name, and takes the nearest one
// it knows ("foo" finds "Amersfoort"), so a name counts only when it is the system's own.
bool is_looked_up_by_name(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    return text.find_first_of("[:{") == std::string_view::npos && !is_proj_string(text);
}

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A text in a sentence, in double quotes: once, so a record that holds a quoted text (or nothing
// but quotes) reads as any other, and without the blanks and line ends around it.
std::string quoted_text(std::string_view text) {
    text = trimmed(text);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return std::string(text);
    return "\"" + std::string(text) + "\"";
}

// The name of a WKT1 LOCAL_CS, which PROJ 9.1 cannot read with three axes, as our own maps without a
// coordinate system carry it; nullopt for any other text.
std::optional<std::string> local_frame_name(std::string_view text) {
    text = trimmed(text);
    constexpr std::string_view keyword = "LOCAL_CS[";
    if (text.substr(0, keyword.size()) != keyword) return std::nullopt;
    const std::size_t open = text.find('"', keyword.size());
    const std::size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
    if (close == std::string_view::npos) return std::string();
    return std::string(text.substr(open + 1, close - open - 1));
}

std::string local_frame_refusal(const std::string& name) {
    return "\"" + name +
           "\" is a local frame, not tied to the earth: it has no latitude, longitude or height to convert "
           "to or from.";
}

// PROJ names a system made from a PROJ string "unknown": that is no name to show.
std::string display_name(const char* proj_name, const std::string& definition) {
    if (proj_name == nullptr || *proj_name == '\0' || std::string_view(proj_name) == "unknown")
        return definition;
    return proj_name;
}

bool accepted_type(PJ_TYPE type) {
    return type == PJ_TYPE_GEOCENTRIC_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS ||
           type == PJ_TYPE_PROJECTED_CRS || type == PJ_TYPE_COMPOUND_CRS;
}

// PROJ builds a system given with its own way to WGS84 (+towgs84 or +nadgrids in a PROJ string,
// TOWGS84 in a WKT) as a bound system: it is judged as the system it binds, and converts through
// the way it brings.
PJ_TYPE judged_type(PJ_CONTEXT* context, PJ* crs) {
    const PJ_TYPE type = proj_get_type(crs);
    if (type != PJ_TYPE_BOUND_CRS) return type;
    PJ* base = proj_get_source_crs(context, crs);
    if (base == nullptr) return type;
    const PJ_TYPE base_type = proj_get_type(base);
    proj_destroy(base);
    return base_type;
}

// A text PROJ looked up as a name and matched to another system's name.
bool is_a_nearest_name(std::string_view definition, std::string_view found) {
    return is_looked_up_by_name(definition) && !same_name_ignoring_case(found, trimmed(definition));
}

// Empty when PROJ cannot write the system as WKT1.
std::string one_line_wkt1(PJ_CONTEXT* context, PJ* crs) {
    const char* wkt_options[] = {"MULTILINE=NO", nullptr};
    const char* wkt = proj_as_wkt(context, crs, PJ_WKT1_GDAL, wkt_options);
    if (wkt == nullptr) {
        // WKT1 has no geographic 3D system; the ellipsoidal height then goes in as a vertical part.
        const char* height_options[] = {"MULTILINE=NO", "ALLOW_ELLIPSOIDAL_HEIGHT_AS_VERTICAL_CRS=YES",
                                        nullptr};
        wkt = proj_as_wkt(context, crs, PJ_WKT1_GDAL, height_options);
    }
    return wkt != nullptr ? std::string(wkt) : std::string();
}

bool finite(const CrsPoint& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

void transform_in_place(PJ* transformation, PJ_DIRECTION direction, std::vector<CrsPoint>& points) {
    constexpr std::size_t stride = sizeof(CrsPoint);
    proj_trans_generic(transformation, direction, &points[0][0], stride, points.size(), &points[0][1], stride,
                       points.size(), &points[0][2], stride, points.size(), nullptr, 0, 0);
}

// A context that searches only the chosen data folder and never the network.
PJ_CONTEXT* new_offline_context() {
    PJ_CONTEXT* context = proj_context_create();
    {
        std::lock_guard lock(data_dir_mutex());
        if (!data_dir().empty()) {
            const char* paths[] = {data_dir().c_str()};
            proj_context_set_search_paths(context, 1, paths);
        }
    }
    proj_context_set_enable_network(context, 0);
    return context;
}

// The grid files a transformation needs that PROJ cannot find, in the order it names them. A grid
// named with a leading '@' is optional: PROJ goes on without it.
std::vector<std::string> missing_grids(PJ_CONTEXT* context, PJ* operation) {
    std::vector<std::string> grids;
    const int count = proj_coordoperation_get_grid_used_count(context, operation);
    for (int i = 0; i < count; ++i) {
        const char* short_name = nullptr;
        int available = 0;
        if (proj_coordoperation_get_grid_used(context, operation, i, &short_name, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, &available) != 0 &&
            available == 0 && short_name != nullptr && short_name[0] != '@') {
            grids.emplace_back(short_name);
        }
    }
    return grids;
}

// The grids of PROJ's preferred exact transformation that are not installed; empty when it has
// none or needs no grid.
std::vector<std::string> grids_missing_for(PJ_CONTEXT* context, PJ* source, PJ* target) {
    PJ_OPERATION_FACTORY_CONTEXT* factory = proj_create_operation_factory_context(context, nullptr);
    proj_operation_factory_context_set_spatial_criterion(context, factory,
                                                         PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
    proj_operation_factory_context_set_grid_availability_use(context, factory,
                                                             PROJ_GRID_AVAILABILITY_IGNORED);
    PJ_OBJ_LIST* operations = proj_create_operations(context, source, target, factory);
    std::vector<std::string> grids;
    const int count = operations != nullptr ? proj_list_get_count(operations) : 0;
    for (int i = 0; i < count && grids.empty(); ++i) {
        PJ* operation = proj_list_get(context, operations, i);
        if (operation == nullptr) continue;
        if (proj_coordoperation_has_ballpark_transformation(context, operation) == 0) {
            grids = missing_grids(context, operation);
        }
        proj_destroy(operation);
    }
    if (operations != nullptr) proj_list_destroy(operations);
    proj_operation_factory_context_destroy(factory);
    return grids;
}

std::string quoted_list(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += "\"" + names[i] + "\"";
    }
    return text;
}

// A system with heights of its own would come out with wrong heights; any other would not convert.
std::string missing_grid_refusal(const std::string& name, const std::vector<std::string>& grids,
                                 bool has_own_heights) {
    const bool one = grids.size() == 1;
    return name + " needs the grid" + (one ? " " : "s ") + quoted_list(grids) + ", which " +
           (one ? "is" : "are") + " not installed in PROJ's data folder; without " + (one ? "it" : "them") +
           (has_own_heights ? " every height would be wrong." : " no point can be converted.");
}

// The grids a PROJ string names (+grids, +geoidgrids, +nadgrids) that it cannot do without: a
// name with a leading '@' is optional.
struct NamedGrids {
    std::vector<std::string> required;
    bool shift_heights = false;  // the grids move heights (a geoid or vertical shift)
};

NamedGrids grids_named_in(std::string_view text) {
    NamedGrids named;
    named.shift_heights = text.find("vgridshift") != std::string_view::npos;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
        std::string_view token = text.substr(start, end - start);
        at = end;
        if (!token.empty() && token.front() == '+') token.remove_prefix(1);
        const std::size_t equals = token.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = token.substr(0, equals);
        if (key != "grids" && key != "geoidgrids" && key != "nadgrids") continue;
        named.shift_heights = named.shift_heights || key == "geoidgrids";
        std::string_view list = token.substr(equals + 1);
        while (!list.empty()) {
            const std::size_t comma = std::min(list.find(','), list.size());
            const std::string_view grid = list.substr(0, comma);
            if (!grid.empty() && grid.front() != '@') named.required.emplace_back(grid);
            list.remove_prefix(std::min(comma + 1, list.size()));
        }
    }
    return named;
}

// The grids of a PROJ string that PROJ could not find: those not in the data folder, or every
// one it names when there is no folder of our own to look in.
std::vector<std::string> unfound_grids(const std::vector<std::string>& named) {
    std::string folder;
    {
        std::lock_guard lock(data_dir_mutex());
        folder = data_dir();
    }
    if (folder.empty()) return named;
    std::vector<std::string> unfound;
    for (const std::string& grid : named) {
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::path(folder) / grid, error)) unfound.push_back(grid);
    }
    return unfound.empty() ? named : unfound;
}

// Why no exact transformation to a system with heights exists.
std::string no_exact_transformation(PJ_CONTEXT* context, PJ* source, PJ* target, const std::string& name) {
    const std::vector<std::string> grids = grids_missing_for(context, source, target);
    if (!grids.empty()) return missing_grid_refusal(name, grids, true);
    return "No transformation from WGS84 to " + name +
           ": PROJ knows only an approximate one that ignores the geoid or datum difference.";
}

}  // namespace

CrsContext::CrsContext(std::unique_ptr<ProjHandles> handles, std::string definition, std::string name,
                       std::string wkt)
    : handles_(std::move(handles)),
      definition_(std::move(definition)),
      name_(std::move(name)),
      wkt_(std::move(wkt)) {}

CrsContext::CrsContext(CrsContext&& other) noexcept = default;
CrsContext& CrsContext::operator=(CrsContext&& other) noexcept = default;
CrsContext::~CrsContext() = default;

bool CrsContext::from_wgs84(std::span<const GeodeticPoint> points, std::vector<CrsPoint>& out) const {
    out.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        out[i] = {points[i].longitude_deg, points[i].latitude_deg, points[i].height_m};
    }
    if (points.empty()) return true;
    transform_in_place(handles_->transformation, PJ_FWD, out);
    return std::all_of(out.begin(), out.end(), finite);
}

bool CrsContext::to_wgs84(std::span<const CrsPoint> points, std::vector<GeodeticPoint>& out) const {
    std::vector<CrsPoint> work(points.begin(), points.end());
    out.clear();
    if (work.empty()) return true;
    transform_in_place(handles_->transformation, PJ_INV, work);
    for (const CrsPoint& p : work) {
        if (!finite(p)) return false;
        out.push_back({p[1], p[0], p[2]});
    }
    return true;
}

void set_proj_data_dir(const std::filesystem::path& folder) {
    const auto utf8 = folder.u8string();
    std::lock_guard lock(data_dir_mutex());
    data_dir().assign(utf8.begin(), utf8.end());
}

std::optional<CrsContext> make_crs(std::string_view text, std::string& error) {
    auto handles = std::make_unique<ProjHandles>();
    const std::string definition(text);
    handles->context = new_offline_context();
    PJ_CONTEXT* ctx = handles->context;

    proj_log_func(ctx, handles.get(), keep_logged_error);

    PJ* crs = proj_create(ctx, definition.c_str());
    if (crs == nullptr) {
        if (const auto local = local_frame_name(definition)) {
            error = local_frame_refusal(local->empty() ? definition : *local);
            return std::nullopt;
        }
        // A PROJ string without +type=crs is built as an operation at once, and one whose grid
        // is missing fails there with PROJ's code rather than a sentence naming the grid.
        if (proj_context_errno(ctx) == PROJ_ERR_INVALID_OP_FILE_NOT_FOUND_OR_INVALID) {
            const NamedGrids named = grids_named_in(definition);
            if (!named.required.empty()) {
                error = missing_grid_refusal(quoted_text(definition), unfound_grids(named.required),
                                             named.shift_heights);
                return std::nullopt;
            }
        }
        error = "Unknown coordinate system " + quoted_text(definition) + ": " + proj_error_text(*handles);
        return std::nullopt;
    }
    const char* found_name = proj_get_name(crs);
    const std::string_view found = found_name != nullptr ? found_name : "";
    if (is_a_nearest_name(definition, found)) {
        error = "Unknown coordinate system " + quoted_text(definition) +
                ": it is neither an authority code, a WKT text, a PROJ string nor the name of a system in "
                "PROJ's database (the nearest name there is \"" +
                std::string(found) + "\").";
        proj_destroy(crs);
        return std::nullopt;
    }
    if (proj_get_type(crs) == PJ_TYPE_ENGINEERING_CRS) {
        error = local_frame_refusal(display_name(found_name, definition));
        proj_destroy(crs);
        return std::nullopt;
    }
    if (proj_is_crs(crs) == 0 && is_proj_string(definition)) {
        proj_destroy(crs);
        error = quoted_text(definition) +
                " is a PROJ operation, not a coordinate system: add +type=crs to make it one.";
        return std::nullopt;
    }
    const PJ_TYPE type = judged_type(ctx, crs);
    if (!accepted_type(type)) {
        proj_destroy(crs);
        error = quoted_text(definition) + " is not a projected, compound or 3D coordinate system.";
        return std::nullopt;
    }
    const std::string name = display_name(found_name, definition);
    // A system PROJ gives no name of its own is named by its text, quoted as in every other sentence.
    const std::string named = name == definition ? quoted_text(definition) : name;
    const std::string wkt = one_line_wkt1(ctx, crs);

    handles->logged_error.clear();  // a refused first WKT export is no reason for what follows
    PJ* wgs84 = proj_create(ctx, "EPSG:4979");
    // A system with heights of its own gets an exact transformation or none: with its geoid grid
    // missing PROJ would fall back to an approximate step that writes ellipsoidal heights under
    // the system's height name, tens of metres off.
    const bool has_own_heights = type == PJ_TYPE_COMPOUND_CRS;
    const char* exact_only[] = {"ALLOW_BALLPARK=NO", nullptr};
    PJ* transformation =
        proj_create_crs_to_crs_from_pj(ctx, wgs84, crs, nullptr, has_own_heights ? exact_only : nullptr);
    if (transformation == nullptr && has_own_heights) {
        error = no_exact_transformation(ctx, wgs84, crs, named);
        proj_destroy(wgs84);
        proj_destroy(crs);
        return std::nullopt;
    }
    proj_destroy(wgs84);
    proj_destroy(crs);
    if (transformation == nullptr) {
        error = "No transformation from WGS84 to " + name + ": " + proj_error_text(*handles);
        return std::nullopt;
    }
    // A PROJ string names its grid itself, and PROJ keeps that one transformation even when the grid
    // is not there: every conversion would then give infinities.
    if (const std::vector<std::string> grids = missing_grids(ctx, transformation); !grids.empty()) {
        proj_destroy(transformation);
        error = missing_grid_refusal(named, grids, has_own_heights);
        return std::nullopt;
    }
    handles->transformation = proj_normalize_for_visualization(ctx, transformation);
    proj_destroy(transformation);
    if (handles->transformation == nullptr || wkt.empty()) {
        error = "PROJ could not prepare " + name + ": " + proj_error_text(*handles);
        return std::nullopt;
    }
    return CrsContext(std::move(handles), definition, name, wkt);
}

std::string crs_wkt(std::string_view text) {
    const std::string definition(text);
    if (definition.empty() || definition.find('[') != std::string::npos) return definition;
    PJ_CONTEXT* context = new_offline_context();
    // A text that names no system is an answer here, not a fault to print.
    proj_log_level(context, PJ_LOG_NONE);
    PJ* crs = proj_create(context, definition.c_str());
    std::string wkt;
    if (crs != nullptr && proj_is_crs(crs) != 0) {
        const char* found_name = proj_get_name(crs);
        if (!is_a_nearest_name(definition, found_name != nullptr ? found_name : ""))
            wkt = one_line_wkt1(context, crs);
    }
    if (crs != nullptr) proj_destroy(crs);
    proj_context_destroy(context);
    return wkt;
}

bool same_coordinate_system(std::string_view a, std::string_view b) {
    if (a == b) return true;
    PJ_CONTEXT* context = new_offline_context();
    PJ* first = proj_create(context, std::string(a).c_str());
    PJ* second = proj_create(context, std::string(b).c_str());
    const bool same = first != nullptr && second != nullptr &&
                      proj_is_equivalent_to_with_ctx(context, first, second, PJ_COMP_EQUIVALENT) != 0;
    if (first != nullptr) proj_destroy(first);
    if (second != nullptr) proj_destroy(second);
    proj_context_destroy(context);
    return same;
}

std::string utm_epsg_code(const GeodeticPoint& point) {
    const int zone = std::clamp(static_cast<int>(std::floor((point.longitude_deg + 180.0) / 6.0)) + 1, 1, 60);
    const int base = point.latitude_deg >= 0.0 ? 32600 : 32700;
    return "EPSG:" + std::to_string(base + zone);
}

}  // namespace zavrin::gnss
