#error the processor branch must never be opened
