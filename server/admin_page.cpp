/*
 * Builds the "/admin" HTML page as one string: a fixed head and configuration help around two
 * table rows that describe the speech and language providers. Every value that comes from
 * configuration or from the recogniser status goes through escaped before it enters markup.
 * Endpoint addresses go through shownUrl, which cuts user information, query and fragment, and
 * only whether a key is set is reported.
 */
#include "admin_page.h"

#include "recognition_status.h"

#include <algorithm>

namespace {

// Replaces &, <, > and the double quote with entities; every other byte, including each byte of
// UTF-8 text, is copied unchanged.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// The endpoint's address without the parts that may carry a credential: the
// user information ("user:key@") and the query ("?api_key=…"). Only the scheme,
// host, port and path are shown, with a note when something was left out.
std::string shownUrl(const std::string& url) {
    const auto schemeEnd = url.find("://");
    const size_t start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    // find_first_of returns npos when there is no query or fragment; min turns that into the
    // address length.
    const size_t end = std::min(url.find_first_of("?#", start), url.size());
    // The last '@' before the query: a key may hold a '/' that was not escaped.
    const auto at = url.find_last_of('@', end == 0 ? 0 : end - 1);
    // An '@' counts as ending user information only inside the span from start to end, so one
    // inside the query does not.
    const bool hasUser = at != std::string::npos && at >= start && at < end;
    // With user information present, the shown part starts just after the last '@'; otherwise it
    // starts right after the scheme.
    const size_t hostStart = hasUser ? at + 1 : start;
    const std::string shown = url.substr(0, start) + url.substr(hostStart, end - hostStart);
    const std::string code = "<code>" + escaped(shown) + "</code>";
    // The note is added when user information was cut or anything after end (a query or fragment)
    // was dropped.
    return hasUser || end < url.size() ? code + "（地址中的用户信息和查询参数不显示）" : code;
}

std::string providerRow(const char* role, const std::string& name,
                        const std::optional<EndpointConfig>& endpoint, const char* offline) {
    // role is a literal supplied by adminPage and goes in as is; the provider name is escaped.
    std::string row = "<tr><th>" + std::string(role) + "</th><td><code>" + escaped(name) + "</code></td><td>";
    if (endpoint) {
        // The key is tested only for emptiness; its value is not written into the row.
        row += "地址 " + shownUrl(endpoint->url) + "，模型 <code>" + escaped(endpoint->model) + "</code>，" +
               (endpoint->key.empty() ? "未设置密钥" : "已设置密钥（不显示）");
    } else {
        // offline is inserted as markup without escaping, so the <code> tags in localRecognition's
        // text render as tags.
        row += offline;
    }
    return row + "</td></tr>\n";
}

// What the local recogniser does: its model and state, or that it simulates and why.
std::string localRecognition(const Providers& providers) {
    // The status is JSON: a string "asr_model" means a real local model with its state; anything
    // else means the simulated recogniser.
    const auto status = recognitionStatus(providers);
    std::string text;
    if (status["asr_model"].is_string())
        text = "本地识别模型 <code>" + escaped(status["asr_model"].get<std::string>()) + "</code>（" +
               escaped(status["asr_model_state"].get<std::string>()) + "）。";
    else
        text = "模拟识别：解码音频并回答“（模拟识别）收到 N 秒音频。”，不做真正的识别。";
    // A notice is appended only when the status carries "asr_notice".
    if (status.contains("asr_notice"))
        text += " " + escaped(status["asr_notice"].get<std::string>());
    // "voice_detection" chooses between the two sentences about trimming silence.
    text += status["voice_detection"].get<bool>() ? " 识别前先做语音检测：去掉首尾静音，听不到说话时不识别。"
                                                  : " 语音检测不可用：录音原样送去识别。";
    return text + " 中文输出：" + escaped(status["chinese_script"].get<std::string>()) + "。";
}

} // namespace

std::string adminPage(const Providers& providers) {
    // The page is the fixed head, then the speech row (its offline text describing local
    // recognition), then the language row (a fixed text about the offline rules), then the
    // configuration and command-line tables.
    return std::string(R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Pelkora输入法 · 本地服务</title>
<style>
body { font-family: "Noto Sans CJK SC", sans-serif; max-width: 52rem; margin: 2rem auto; padding: 0 1rem;
       color: #1c1b1a; line-height: 1.6; }
h1 { border-bottom: 3px solid #1c1b1a; padding-bottom: .3rem; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 2px solid #1c1b1a; padding: .4rem .6rem; text-align: left; vertical-align: top; }
code, pre { background: #fff1e6; }
pre { padding: .6rem; overflow-x: auto; }
</style>
</head>
<body>
<h1>Pelkora输入法 · 本地服务</h1>
<p>这是应用所用的后端服务 pelkora-server。它没有任何身份验证，只应在本机（回环地址）上运行。</p>
<h2>当前服务</h2>
<table>
)html") +
           providerRow("语音识别（ASR）", providers.recognizer->name(), providers.asrEndpoint,
                       localRecognition(providers).c_str()) +
           providerRow("语言模型（LLM）", providers.language->name(), providers.llmEndpoint,
                       "离线规则：润色（去语气词、合并自我更正、整理标点）和摘要可用；翻译与说话编辑回答“服务"
                       "未配置”。") +
           R"html(</table>
<h2>如何配置</h2>
<p>在启动 pelkora-server 之前设置以下环境变量，然后重启服务。两者都是 OpenAI 兼容接口：</p>
<table>
<tr><th>变量</th><th>含义</th></tr>
<tr><td><code>PELKORA_ASR_URL</code></td><td>语音识别接口的基础地址（如 <code>https://asr.example.com/v1</code>），服务调用其 <code>/audio/transcriptions</code></td></tr>
<tr><td><code>PELKORA_ASR_KEY</code></td><td>语音识别接口的密钥（可选）</td></tr>
<tr><td><code>PELKORA_ASR_MODEL</code></td><td>语音识别模型名（设置了地址时必填）</td></tr>
<tr><td><code>PELKORA_LLM_URL</code></td><td>语言模型接口的基础地址，服务调用其 <code>/chat/completions</code>，用于润色、翻译、说话编辑和纪要</td></tr>
<tr><td><code>PELKORA_LLM_KEY</code></td><td>语言模型接口的密钥（可选）</td></tr>
<tr><td><code>PELKORA_LLM_MODEL</code></td><td>语言模型名（设置了地址时必填）</td></tr>
</table>
<p>例如：</p>
<pre>PELKORA_LLM_URL=https://llm.example.com/v1 PELKORA_LLM_KEY=… PELKORA_LLM_MODEL=… \
  pelkora-server --port 8787</pre>
<p>密钥只从环境变量读取，不会写入日志，也不会出现在任何回答或本页中。</p>
<h2>命令行</h2>
<table>
<tr><td><code>--host 地址</code></td><td>监听地址，默认 127.0.0.1；非回环地址会打印警告</td></tr>
<tr><td><code>--port 端口</code></td><td>监听端口，默认取应用编译时的服务地址；0 表示任选空闲端口</td></tr>
<tr><td><code>--history-file 文件</code></td><td>一个 JSON 数组，作为服务端历史由 <code>/v1/history</code> 提供</td></tr>
<tr><td><code>--database 文件</code></td><td>把录音会话保存在这个 SQLite 文件里（默认只在内存中）</td></tr>
<tr><td><code>--provider-timeout 秒数</code></td><td>一次请求里调用模型服务最多等多久，1 到 50，默认 50（应用最多等 60 秒）；超时回答 504</td></tr>
</table>
</body>
</html>
)html";
}
