/*
 * Routes HTTP requests under the local models root to ModelManager. The root returns the model
 * list, "mirror" sets the mirror, and NAME/ACTION paths run one of five actions, each answered
 * with the list as it is afterwards. A ModelRequestError becomes a detail reply with its own
 * status, and any other std::exception becomes a 500.
 */
#include "local_models_api.h"

#include <nlohmann/json.hpp>

namespace {

const std::string kRoot = "/v1/local/models";

// The "mirror" of a request body; nullopt when the body has none.
std::optional<std::string> mirrorOf(const std::string& body) {
    // An empty body means no mirror; JSON that is invalid or not an object is a 400; a null mirror
    // counts as absent.
    if (body.empty())
        return std::nullopt;
    // Parsing with exceptions off yields a discarded value on malformed input instead of throwing.
    const auto request = nlohmann::json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object())
        throw ModelRequestError(400, "请求体必须是 JSON 对象。");
    const auto it = request.find("mirror");
    if (it == request.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw ModelRequestError(400, "mirror 必须是文本。");
    return it->get<std::string>();
}

} // namespace

bool LocalModelsApi::handles(const std::string& path) {
    // The trailing slash keeps a path like "/v1/local/modelsX" from matching.
    return path == kRoot || path.rfind(kRoot + "/", 0) == 0;
}

HttpReply LocalModelsApi::handle(const std::string& method, const std::string& path,
                                 const std::string& body) {
    try {
        if (path == kRoot) {
            if (method != "GET" && method != "HEAD")
                return BackendApi::detail(405, "Method Not Allowed");
            return {200, "application/json", m_manager.list().dump()};
        }
        // Everything after the root and its slash; for example "/v1/local/models/tiny/install"
        // gives "tiny/install".
        const std::string rest = path.substr(kRoot.size() + 1);
        const auto slash = rest.find('/');
        if (rest == "mirror") {
            if (method != "POST")
                return BackendApi::detail(405, "Method Not Allowed");
            const auto mirror = mirrorOf(body);
            if (!mirror)
                throw ModelRequestError(400, "缺少 mirror。");
            m_manager.setMirror(*mirror);
        } else {
            // The remainder must hold exactly one slash: "tiny" or "a/b/c" is a 404.
            if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos)
                return BackendApi::detail(404, "Not Found");
            const std::string name = rest.substr(0, slash);
            const std::string action = rest.substr(slash + 1);
            if (action != "install" && action != "pause" && action != "cancel" && action != "remove" &&
                action != "use")
                return BackendApi::detail(404, "Not Found");
            // The action is checked before the method, so a known action with the wrong method
            // gets 405, and an unknown one 404.
            if (method != "POST")
                return BackendApi::detail(405, "Method Not Allowed");
            if (action == "install")
                m_manager.install(name, mirrorOf(body));
            else if (action == "pause")
                m_manager.pause(name);
            else if (action == "cancel")
                m_manager.cancel(name);
            else if (action == "remove")
                m_manager.remove(name);
            else
                m_manager.use(name);
        }
        return {200, "application/json", m_manager.list().dump()};
    } catch (const ModelRequestError& e) {
        return BackendApi::detail(e.status(), e.what());
    } catch (const std::exception& e) {
        return BackendApi::detail(500, std::string("模型操作失败：") + e.what());
    }
}
