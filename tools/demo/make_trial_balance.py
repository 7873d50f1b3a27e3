#!/usr/bin/env python3
"""Writes the demo's trial balance: the print data of one page and the information file
that names the printed document (the print folder the demo lays into C:\\qel\\work).

    tools/demo/make_trial_balance.py [folder]   (default: tools/demo/trial_balance)

The books: the balances of a small trading company at the end of November (前月繰越,
signed: debit balances positive, credit balances negative, adding up to 0) and the
journal entries of December; every entry has equal debit and credit amounts, so each
row's carried forward + debit - credit is its balance, the debit total equals the credit
total and the balances add up to 0 again. The page: 16-byte drawing records in 1/160 inch,
the end record, then the texts (kind 1: single-byte, kind 3: JIS X 0208 pairs).
"""
import os
import struct
import sys

# Account code, name, balance at the end of November (signed).
ACCOUNTS = [
    ("111", "現金", 286_400),
    ("131", "普通預金", 8_452_900),
    ("141", "売掛金", 3_175_600),
    ("151", "商品", 1_248_000),
    ("171", "前払費用", 120_000),
    ("211", "建物", 6_300_000),
    ("213", "車両運搬具", 1_840_000),
    ("214", "工具器具備品", 562_000),
    ("311", "買掛金", -2_134_500),
    ("321", "未払金", -318_200),
    ("324", "預り金", -86_740),
    ("331", "未払法人税等", -420_000),
    ("341", "長期借入金", -5_000_000),
    ("411", "資本金", -3_000_000),
    ("431", "繰越利益剰余金", None),  # what makes the carried-forward column add up to 0
    ("511", "売上高", -26_850_000),
    ("521", "受取利息", -1_240),
    ("611", "仕入高", 15_420_000),
    ("631", "給料手当", 3_960_000),
    ("632", "法定福利費", 568_300),
    ("641", "旅費交通費", 214_560),
    ("642", "通信費", 98_420),
    ("643", "消耗品費", 152_830),
    ("645", "水道光熱費", 187_650),
    ("646", "地代家賃", 1_320_000),
    ("651", "減価償却費", 605_000),
    ("681", "支払利息", 48_330),
]

# December's journal: (debit account, credit account, amount).
JOURNAL = [
    ("売掛金", "売上高", 2_486_000),
    ("普通預金", "売掛金", 2_731_500),
    ("仕入高", "買掛金", 1_392_000),
    ("買掛金", "普通預金", 1_684_300),
    ("給料手当", "普通預金", 318_760),
    ("給料手当", "預り金", 41_240),
    ("法定福利費", "普通預金", 51_670),
    ("預り金", "普通預金", 86_740),
    ("地代家賃", "普通預金", 120_000),
    ("水道光熱費", "普通預金", 17_380),
    ("通信費", "未払金", 8_950),
    ("消耗品費", "現金", 4_380),
    ("旅費交通費", "現金", 12_640),
    ("現金", "普通預金", 50_000),
    ("減価償却費", "建物", 35_000),
    ("減価償却費", "車両運搬具", 20_000),
    ("支払利息", "普通預金", 4_170),
    ("長期借入金", "普通預金", 100_000),
    ("普通預金", "受取利息", 62),
    ("未払金", "普通預金", 318_200),
]

COMPANY = "株式会社サンプル商事"
PERIOD = "自　令和７年１２月１日　至　令和７年１２月３１日"
TITLE = "合計残高試算表"
PRINTED = "作成日　令和８年１月６日"
PAGE = "１／１頁"
DOCUMENT = {"nendo": "2025", "username": COMPANY, "program_name": TITLE, "usercode": "0001"}


def books():
    names = [a[1] for a in ACCOUNTS]
    assert len(set(names)) == len(names), "account names are distinct"
    plug = -sum(a[2] for a in ACCOUNTS if a[2] is not None)
    debit = {n: 0 for n in names}
    credit = {n: 0 for n in names}
    for d, c, amount in JOURNAL:
        debit[d] += amount
        credit[c] += amount
    rows = []
    for code, name, cf in ACCOUNTS:
        cf = plug if cf is None else cf
        rows.append((code, name, cf, debit[name], credit[name], cf + debit[name] - credit[name]))
    total = tuple(sum(r[i] for r in rows) for i in range(2, 6))
    assert total[0] == 0 and total[1] == total[2] and total[3] == 0
    return rows, total


def amount(v):
    return f"{v:,}"


class Page:
    def __init__(self):
        self.records = []
        self.texts = bytearray()

    def text(self, data):
        off = len(self.texts)
        self.texts += data + b"\0"
        return off

    def raw(self, rec):
        assert len(rec) == 16
        self.records.append(rec)

    def line(self, x0, y0, x1, y1, pattern=0xFFFF, colour=0):
        self.raw(struct.pack("<BBHHHHH4x", 1, colour, x0, y0, x1, y1, pattern))

    def paint(self, x0, y0, x1, y1, colour, pattern):
        self.raw(struct.pack("<BBHHHHB5x", 2, colour, x0, y0, x1, y1, pattern))

    def string(self, x, y, text, size=(10, 20), font=3, colour=0):
        if all(ord(ch) < 128 for ch in text):
            kind, data = 1, text.encode("ascii")
        else:
            jis = text.encode("iso2022_jp")
            assert jis.startswith(b"\x1b$B") and jis.endswith(b"\x1b(B") and jis.count(b"\x1b") == 2, text
            kind, data = 3, jis[3:-3]
        w, h = size
        self.raw(struct.pack("<BBHHBBBBhI", 5, colour, x, y, font, kind, w, h, w, self.text(data)))

    def right(self, x_right, y, text):
        self.string(x_right - 10 * len(text), y, text)

    def bytes(self):
        end = b"\xff" + b"\0" * 15
        return b"".join(self.records) + end + bytes(self.texts)


def page(rows, total):
    p = Page()
    p.raw(bytes.fromhex("10008c008c0000010000000000000000"))  # A4 portrait, one copy
    for index, (r, g, b) in enumerate([(255, 0, 0), (0, 0, 255), (0, 160, 0), (200, 200, 200), (32, 32, 96)], 1):
        p.raw(struct.pack("<BBBBB11x", 17, index, r, g, b))
    left, right = 60, 1220
    cols = [60, 160, 520, 700, 880, 1060, 1220]  # 番号 勘定科目 前月繰越 借方 貸方 残高
    head_top, row_h = 160, 32
    body_top = head_top + row_h
    total_top = body_top + row_h * len(rows)
    bottom = total_top + row_h
    # Fills: the heading band, every second row, the total row.
    p.paint(left, head_top, right, body_top, 4, 1)
    for i in range(1, len(rows), 2):
        p.paint(left, body_top + i * row_h, right, body_top + (i + 1) * row_h, 4, 4)
    p.paint(left, total_top, right, bottom, 4, 1)
    # Rules: frame and heading solid, rows dotted, the total row's top doubled.
    p.line(left, head_top, right, head_top)
    p.line(left, body_top, right, body_top)
    for i in range(1, len(rows)):
        p.line(left, body_top + i * row_h, right, body_top + i * row_h, 0x3333)
    p.line(left, total_top - 3, right, total_top - 3)
    p.line(left, total_top, right, total_top)
    p.line(left, bottom, right, bottom)
    for x in cols:
        p.line(x, head_top, x, bottom)
    # Heading of the page.
    p.string(520, 40, TITLE, size=(24, 48), colour=5)
    p.string(left, 116, COMPANY)
    p.string(480, 116, PERIOD)
    p.string(1100, 116, "（単位：円）")
    for x, text in zip(cols, ["番号", "勘定科目", "前月繰越", "借方", "貸方", "残高"]):
        p.string(x + 8, head_top + 6, text)
    for i, (code, name, cf, dr, cr, bal) in enumerate(rows):
        y = body_top + i * row_h + 6
        p.string(cols[0] + 8, y, code, font=1)
        p.string(cols[1] + 8, y, name)
        for c, v in zip(range(2, 6), (cf, dr, cr, bal)):
            p.right(cols[c + 1] - 8, y, amount(v))
    p.string(cols[1] + 8, total_top + 6, "合計")
    for c, v in zip(range(2, 6), total):
        p.right(cols[c + 1] - 8, total_top + 6, amount(v))
    # Foot of the page.
    p.string(left, bottom + 24, PRINTED, size=(8, 16))
    p.string(right - 8 * 2 * len(PAGE), bottom + 24, PAGE, size=(8, 16))
    return p.bytes()


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "trial_balance")
    os.makedirs(folder, exist_ok=True)
    rows, total = books()
    with open(os.path.join(folder, "P0001.pdat"), "wb") as f:
        f.write(page(rows, total))
    info = "[DATA]\r\n" + "".join(f"{k}={v}\r\n" for k, v in DOCUMENT.items())
    with open(os.path.join(folder, "I0001.txt"), "wb") as f:
        f.write(info.encode("cp932"))


if __name__ == "__main__":
    main()
