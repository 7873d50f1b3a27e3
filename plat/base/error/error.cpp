/*
 * Keeps a per-thread last error, maps errno values to Win32 numbers, and gives the text of an
 * error number from a fixed table. format_message_w looks the code up with find, converts the
 * UTF-8 text to UTF-16 and adds CR LF. format_message converts that result to CP932, so both forms
 * report a code without text the same way.
 */
#include "plat/base/error/error.h"

#include <cerrno>

#include "plat/base/text/text.h"

namespace plat::error {

namespace {

// thread_local: each thread sees only the codes it set itself, and a new thread starts at
// ERROR_SUCCESS.
thread_local uint32_t t_last_error = ERROR_SUCCESS;

struct Message {
    uint32_t code;
    const char* utf8;  // without the trailing line end
};

// Our own message table, in the wording a Japanese desktop shows for these numbers.
constexpr Message kMessages[] = {
    {ERROR_SUCCESS, "この操作を正しく終了しました。"},
    {ERROR_INVALID_FUNCTION, "ファンクションが間違っています。"},
    {ERROR_FILE_NOT_FOUND, "指定されたファイルが見つかりません。"},
    {ERROR_PATH_NOT_FOUND, "指定されたパスが見つかりません。"},
    {ERROR_TOO_MANY_OPEN_FILES, "開いているファイルが多すぎます。"},
    {ERROR_ACCESS_DENIED, "アクセスが拒否されました。"},
    {ERROR_INVALID_HANDLE, "ハンドルが無効です。"},
    {ERROR_NOT_ENOUGH_MEMORY, "このコマンドを実行するのに十分な記憶域がありません。"},
    {ERROR_BAD_FORMAT, "間違った形式のプログラムを読み込もうとしました。"},
    {ERROR_INVALID_DATA, "データが無効です。"},
    {ERROR_OUTOFMEMORY, "この操作を完了するのに十分な記憶域がありません。"},
    {ERROR_INVALID_DRIVE, "指定されたドライブが見つかりません。"},
    {ERROR_NO_MORE_FILES, "これ以上ファイルはありません。"},
    {ERROR_NOT_READY, "デバイスの準備ができていません。"},
    {ERROR_SHARING_VIOLATION,
     "プロセスはファイルにアクセスできません。別のプロセスが使用中です。"},
    {ERROR_LOCK_VIOLATION,
     "プロセスはファイルにアクセスできません。別のプロセスがファイルの一部をロックしています。"},
    {ERROR_HANDLE_EOF, "ファイルの終わりに到達しました。"},
    {ERROR_NOT_SUPPORTED, "その要求はサポートされていません。"},
    {ERROR_FILE_EXISTS, "ファイルが存在します。"},
    {ERROR_INVALID_PARAMETER, "パラメーターが間違っています。"},
    {ERROR_BROKEN_PIPE, "パイプは終了しました。"},
    {ERROR_DISK_FULL, "ディスクに十分な空き領域がありません。"},
    {ERROR_INSUFFICIENT_BUFFER, "システム コールに渡されるデータ領域が小さすぎます。"},
    {ERROR_INVALID_NAME, "ファイル名、ディレクトリ名、またはボリューム ラベルの構文が間違っています。"},
    {ERROR_MOD_NOT_FOUND, "指定されたモジュールが見つかりません。"},
    {ERROR_PROC_NOT_FOUND, "指定されたプロシージャが見つかりません。"},
    {ERROR_DIR_NOT_EMPTY, "ディレクトリが空ではありません。"},
    {ERROR_BAD_PATHNAME, "指定されたパスは無効です。"},
    {ERROR_ALREADY_EXISTS, "既に存在するファイルを作成することはできません。"},
    {ERROR_BAD_EXE_FORMAT, "指定されたファイルは有効なアプリケーションではありません。"},
    {ERROR_FILENAME_EXCED_RANGE, "ファイル名または拡張子が長すぎます。"},
    {ERROR_DIRECTORY, "ディレクトリ名が無効です。"},
    {ERROR_NO_ASSOCIATION,
     "指定されたファイルには、この操作に関連付けられたアプリケーションがありません。"},
    {ERROR_DDE_FAIL, "アプリケーションへのコマンドの送信中にエラーが発生しました。"},
    {ERROR_DLL_NOT_FOUND, "アプリケーションを実行するために必要なファイルの 1 つが見つかりません。"},
    {ERROR_CANCELLED, "この操作はユーザーによって取り消されました。"},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "指定されたリソースがイメージ ファイルに見つかりません。"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "指定されたリソースの種類がイメージ ファイルに見つかりません。"},
};

// A linear search in which the first entry with the code wins. A code with no entry, such as
// ERROR_MR_MID_NOT_FOUND itself, gives nullptr.
const Message* find(uint32_t code) {
    for (const auto& m : kMessages)
        if (m.code == code) return &m;
    return nullptr;
}

}  // namespace

uint32_t last_error() { return t_last_error; }
void set_last_error(uint32_t code) { t_last_error = code; }

uint32_t from_errno(int err) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EBUSY:
        case ETXTBSY: return ERROR_SHARING_VIOLATION;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        // EINVAL and E2BIG both give ERROR_INVALID_PARAMETER (87).
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EPIPE: return ERROR_BROKEN_PIPE;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return ERROR_DISK_FULL;  // past the size the file may have: no room
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case E2BIG: return ERROR_INVALID_PARAMETER;
        case ENOTSUP: return ERROR_NOT_SUPPORTED;
        // Any errno not listed above, for example EAGAIN, gives 1. Only an errno of 0 maps to
        // ERROR_SUCCESS, so a failure never reads as success.
        default: return ERROR_INVALID_FUNCTION;
    }
}

std::optional<std::u16string> format_message_w(uint32_t code) {
    const Message* m = find(code);
    if (!m) {
        // Only this path sets the last error; a text that is found leaves the last error as it
        // was.
        set_last_error(ERROR_MR_MID_NOT_FOUND);
        return std::nullopt;
    }
    std::u16string text = plat::text::utf8_to_utf16(m->utf8);
    // The table's texts carry no line end, so it is added here once, and both the UTF-16 and the
    // CP932 forms end in CR LF.
    text += u"\r\n";
    return text;
}

std::optional<std::string> format_message(uint32_t code) {
    auto w = format_message_w(code);
    // A missing text passes through as nullopt, with the last error already set to
    // ERROR_MR_MID_NOT_FOUND by format_message_w.
    if (!w) return std::nullopt;
    return plat::text::utf16_to_cp932(*w);
}

}  // namespace plat::error
