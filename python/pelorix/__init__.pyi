from _pelorix import (
    DEFAULT_COLUMN_WIDTH as DEFAULT_COLUMN_WIDTH,
    DEFAULT_ROW_HEIGHT as DEFAULT_ROW_HEIGHT,
    Book as Book,
    Cell as Cell,
    Comment as Comment,
    Service as Service,
    Sheet as Sheet,
    __version__ as __version__,
    column_number_to_letter as column_number_to_letter,
    get_letter_coordinate as get_letter_coordinate,
    version as version,
)

from . import readable as readable

__all__: list[str]
