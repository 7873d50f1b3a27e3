# code_text(line): the code of one C or C++ source line for the build checks' scans, with
# comments and string and character literals blanked and one blank at each end (so a
# pattern can ask for a non-name character before and after a name). A /* comment still
# open at the end of a line is kept in `block`; set block = 0 at each file's first line.
function code_text(line,    code, i, n, c, two) {
    code = ""; i = 1; n = length(line)
    while (i <= n) {
        c = substr(line, i, 1); two = substr(line, i, 2)
        if (block) { if (two == "*/") { block = 0; i += 2 } else i++; continue }
        if (two == "/*") { block = 1; i += 2; code = code " "; continue }
        if (two == "//") break
        if (c == "\"" || c == "\047") {
            for (i++; i <= n && substr(line, i, 1) != c; i++)
                if (substr(line, i, 1) == "\\") i++
            i++; code = code " "; continue
        }
        code = code c; i++
    }
    return " " code " "
}
