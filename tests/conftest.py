import pytest

import _pelorix


@pytest.fixture
def book():
    return _pelorix.Book()


@pytest.fixture
def sheet(book):
    return book.add_sheet("Data")
