import pytest

from _pelorix import column_number_to_letter, get_letter_coordinate


@pytest.mark.parametrize(
    "number, letters",
    [(0, ""), (1, "A"), (26, "Z"), (27, "AA"), (52, "AZ"), (53, "BA"), (702, "ZZ"),
     (703, "AAA"), (16384, "XFD"), (18278, "ZZZ"), (65535, "CRXO")],
)
def test_column_number_to_letter(number, letters):
    assert column_number_to_letter(number) == letters
    assert column_number_to_letter(col=number) == letters


@pytest.mark.parametrize(
    "row, col, text", [(7, 2, "B7"), (10, 27, "AA10"), (0, 1, "A0"), (5, 0, "5"), (4294967295, 1, "A4294967295")]
)
def test_get_letter_coordinate(row, col, text):
    assert get_letter_coordinate(row, col) == text


@pytest.mark.parametrize(
    "call",
    [lambda: column_number_to_letter(65536), lambda: column_number_to_letter(-1),
     lambda: get_letter_coordinate(4294967296, 1), lambda: get_letter_coordinate(-1, 1),
     lambda: get_letter_coordinate(1, 65536)],
)
def test_out_of_range_is_overflow_without_prefix(call):
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        call()


def test_non_integers_are_refused_with_the_argument_name():
    with pytest.raises(TypeError, match=r"^argument 'col': 'float' object cannot be interpreted as an integer$"):
        column_number_to_letter(1.0)
    with pytest.raises(TypeError, match=r"^argument 'row': "):
        get_letter_coordinate("1", 1)


def test_docstrings():
    assert column_number_to_letter.__doc__ == "Преобразование номера колонки в букву."
    assert column_number_to_letter.__text_signature__ == "(col)"
    assert get_letter_coordinate.__doc__ == "Преобразование номера колонки в координату."
    assert get_letter_coordinate.__text_signature__ == "(row, col)"
