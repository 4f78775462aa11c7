"""vortab.salvage: the report as a dict, the file as vtbtool salvage writes it."""

import struct

import pytest
import vortab

from conftest import mac_bytes, write_form

NAMES = ["AGE", "INCOME", "TOWN$"]


def cases(count):
    return [[float(i), i * 0.5, b"Leeds"] for i in range(count)]


def macbinary(data, name=b"STORED"):
    """A MacBinary II file, from the published layout."""
    header = bytearray(128)
    header[1] = len(name)
    header[2 : 2 + len(name)] = name
    header[83:87] = struct.pack(">I", len(data))
    header[122] = header[123] = 129
    crc = 0
    for byte in header[:124]:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    header[124:126] = struct.pack(">H", crc)
    return bytes(header) + data + bytes(-len(data) % 128)


def test_a_wrapped_damaged_file_is_recovered_with_its_report(tmp_path):
    whole = mac_bytes(NAMES, cases(30))
    case_length = 2 * 8 + 12
    header = len(whole) - 30 * case_length
    damaged = whole[: header + 5 * case_length] + bytes(case_length) + whole[header + 6 * case_length :]
    (tmp_path / "SURVEY.bin").write_bytes(macbinary(damaged))
    out = tmp_path / "out"
    out.mkdir()
    report = vortab.salvage(tmp_path / "SURVEY.bin", out)
    assert report["wrapper"]["kind"] == "MacBinary II"
    assert report["wrapper"]["storedName"] == "STORED"
    assert report["casesRecovered"] == 29 and report["casesLost"] == 1
    (region,) = report["damagedRegions"]
    assert (region["firstCaseLost"], region["casesLost"], region["exact"]) == (6, 1, True)
    expected = whole[: header + 5 * case_length] + whole[header + 6 * case_length :]
    assert (out / "SURVEY").read_bytes() == expected
    with pytest.raises(FileExistsError):
        vortab.salvage(tmp_path / "SURVEY.bin", out)
    assert vortab.salvage(tmp_path / "SURVEY.bin", out, to="pc", overwrite=True)["outputForm"] == "pc"
    assert vortab.read(out / "SURVEY")[0]["AGE"].tolist() == [float(i) for i in range(30) if i != 5]


def test_what_cannot_be_salvaged_raises(tmp_path):
    (tmp_path / "JUNK").write_bytes(b"x" * 300)
    with pytest.raises(ValueError, match="not a system file"):
        vortab.salvage(tmp_path / "JUNK", tmp_path / "JUNK.out")
    path = write_form(str(tmp_path), "S", "pc", mac_bytes(NAMES, cases(3)))
    with pytest.raises(ValueError, match="would replace the source"):
        vortab.salvage(path, tmp_path)
    with pytest.raises(IsADirectoryError):
        vortab.salvage(tmp_path, tmp_path / "elsewhere")
