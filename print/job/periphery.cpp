// Hook-up of the steps around the print run, and the usage help file.
#include "print/job/periphery.h"

#include "plat/base/fs/fs.h"
#include "plat/base/text/text.h"
#include "print/job/cleanup.h"
#include "print/job/docname.h"

namespace quill::job {

using plat::text::sj;

namespace {
// One entry per line of the help file, in file order; an empty entry becomes a blank line, and
// each entry is converted by sj when the file is written.
const char* const kHelpLines[] = {
    "通常の使用方法",
    "quill_mark -p <output file path>",
    "  デバッグ用画面が表示されずに、印刷処理のみ実行",
    "",
    "  オプション説明(以下のオプションは-debugと併用する場合は、-debugより前に書く)",
    "  ※ Ver 1.0.0.4以降はquill_mark.infで指定できます。",
    "",
    "      -p <output file path>   :   印刷するファイルを指定",
    "                              :   -pオプションはオプションの最後に指定すること",
    "                              :   ※通常印刷では必須引数",
    "      -winprt                 :   デフォルト印刷プリンタ設定を行う",
    "      -prvprt                 :   プレビュー用印刷プリンタ設定を行う",
    "      -delprv                 :   プレビュー用印刷時保存ファイル(PDFFactory利用)の削除を行う",
    "      -pd                     :   出力プリンタ指定（その他のプリンタ指定より最優先されまｓ）",
    "      -plist=<ファイルパス>   :   印刷手順ファイル指定",
    " ※※※ 以下のオプションはqel\\quill_mark.infがない場合に有効です ※※※",
    "      -f                      :   プログラムログファイルを残す",
    "                              :   qel\\plogの下へ落ちます",
    "      -g                      :   使用したpdatファイルを削除しない",
    "      -t <time out>           :   プログラム待ち時間を指定",
    "                                      0-60000 ミリ秒",
    "      -h <Parent Handle>      :   呼出元プログラムハンドルを指定",
    "                              :   ※通常印刷では必須引数",
    "      -l <flg>                :   線の太さ計算時の端数処理",
    "                                      0 = 四捨五入(Default)",
    "                                      1 = 切り捨て",
    "                                      以外 = 切り上げ",
    "      -a <pattern>            :   塗り潰し方法指定",
    "                                      1 = Windows範囲塗り潰し(Default)",
    "                                      2 = Windowsパターン",
    "                                      3 = 外部Bitmap(予めBitmapパターンを/qel/pmapへコピーする必要がある)",
    "                                      4 = 動的作成Bitmap",
    "                                      5 = SetPixel方式",
    "      -e                      :   一部エラーを無視する(2000,NT,XP使用時)",
    "      -x <掛け率指定>         :   出力するデータの大きさを変更する。",
    "                                  (例)A4のデータをA4に出力する場合は、1で等倍なので縮小する時は0.95等と入力",
    "                                      A3のデータをA4に出力する場合は、1でA3サイズと等倍なので、",
    "                                          より縮小する場合は0.70714以下に設定",
    "                                      B4のデータをA4に出力する場合は、1でB4サイズと等倍なので、",
    "                                          より縮小する場合は0.81593以下に設定",
    "      -?                      :   ヘルプファイル出力",
    // offset file
    "",
    "  印刷オフセットの指定",
    "      pofset.txt : quill_mark経由での印刷データのオフセットを指定しておくファイル",
    "      [通常設定の場合]",
    "           brenlow.exeで設定可能。",
    "      [手入力の場合]",
    "           プリンタ名＋ポート = Xオフセット,Yオフセット(単位はミリ単位で指定する。)",
    "               ex) LP-1000 LPT1:=100,100",
    "                   そしてこれらの設定の一番先頭の行に[OFSET]を記しておく。",
    "      ※pofset.txtがqel下に存在しているだけ有効になりますので注意して下さい。",
    "",
    // OCR font
    "  ＯＣＲフォント指定",
    "      pfont.txt : OCRフォントを強制的に指定して印字する",
    "      [pfont.txtが無い場合、又はpfont.txtが指定するフォントが無い場合]",
    "           defaultと同様：フォント名：ﾍﾞﾙﾓﾗOCR-B 又はVELMORAC OCR-B",
    "                          ファイル名：ZOR_OCR-B.TTF",
    "                          を使用する。",
    "      [pfont.txtがあり且つpfont.txtで指定するフォントがある場合]",
    "           指定したフォントを使用する(書体名で指定）",
    "               ex) [OCR]",
    "                   FONT=\"HG正楷書体-PRO\"",
    "      debug画面のフォントリストボタンを実行すると、その端末にインストールされているフォントリストが出力できます",
    "      ※pfont.txtがqel下に存在しているだけ有効になりますので注意して下さい。",
    // debug use
    "",
    "",
    "",
    "  デバッグ使用方法(他のオプションと併用する場合は、デバッグオプションは最後に書く)",
    "      quill_mark -debug1     :   テストベンチ用(印刷プログラムでは使用しません)",
    "                                 テストデータフォルダ：qel\\test1",
    "",
    "      quill_mark -debug2     :   テストベンチ用(印刷プログラムでは使用しません)",
    "                                 テストデータフォルダ：qel\\test2",
    "",
    "      quill_mark -debug      :   汎用(但し、オープンエラーが出る可能性があるが問題なし)",
    "  詳細は仕様書(quill_mark.doc / quill_mark.docx)を参照して下さい。",
};
}  // namespace

// The whole text is built in memory first and passed to a single write_file call, so the box
// reports the result of that one write.
bool WriteHelpFile(TForm1& f) {
    std::string text;
    // Every entry, the last one included, gets a CR LF ending; with N entries the text holds N
    // line breaks and ends with one.
    for (const char* line : kHelpLines) text += sj(line) + "\r\n";
    // A plain concatenation, so baseDrive must already end with a backslash: "C:\" gives
    // "C:\qel\quill_mark_help.txt", while "C:" would give "C:qel\...".
    const std::string path = f.baseDrive + "qel\\quill_mark_help.txt";
    // Written beside and renamed: an earlier file stays whole when this one cannot be
    // written, and the box says which of the two happened.
    if (plat::fs::write_file(path, text)) {
        // The success box names the full path so the user can find the file.
        f.ShowBox(path + sj("へ出力しました"));
        return true;
    }
    // The system's last error is handed to the box together with the path, so the reason for the
    // failed write is shown alongside it.
    f.ShowSystemError(path + sj("へ出力できませんでした。"), plat::error::last_error());
    return false;
}

// None of these lambdas captures anything and each takes the form as an argument, so the hooks
// hold no reference to f and a second call simply replaces them; a hook left unset makes PrintRun
// and RunEnd log a note instead of doing the step.
void InstallPeriphery(TForm1& f) {
    // The true or false result of the write is dropped here; the box that WriteHelpFile shows is
    // the only report.
    f.writeHelpFileHook = [](TForm1& form) { WriteHelpFile(form); };
    f.deletePreviewFilesHook = [](TForm1& form) { DeletePreviewFiles(form); };
    // RunEnd calls this with the run's pathKind, except on a folder run with pdat2 equal to 1,
    // where no print data is deleted.
    f.deleteOldPdatHook = [](TForm1& form, int pathKind) { CleanUpAfterRun(form, pathKind); };
    // For a folder run (pathKind 1), PrintRun fills the list with every file of the folder ("*.*")
    // before this call; otherwise it holds the -p entries as given.
    f.backupHook = [](TForm1& form, int pathKind, const std::vector<std::string>& list) {
        BackupStep(form, pathKind, list);
    };
    // The name comes from the info list file; an empty optional makes print_folder stop before
    // anything is written or printed.
    f.makeDocumentNameHook = [](TForm1& form) { return MakeDocumentName(form, form.infoListPath); };
    // print_folder calls this only when pdfbk is 1 and the second entry is "2", passing the folder
    // with a trailing backslash, so "*.txt" is matched inside that folder.
    f.makeBookmarkCsvHook = [](TForm1& form, const std::string& folder) {
        MakeBookmarkCsv(form, folder, "*.txt");
    };
}

}  // namespace quill::job
